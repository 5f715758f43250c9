/*
 * Shows and checks the setup dialog's choices: the constructor fills in default port and folder
 * choosers, builds five tabs whose indexes match the Page enum, then FormCreate reads the root
 * data path, opens the practice list, fills the combo boxes and preselects what the settings file
 * beside the program holds. The practice table's cursor follows the practice combo, since combo
 * rows are appended in table order. The radio buttons decide which transport tab is visible.
 * pageFromCode_ lets code turn pages without the transfer-type check that user tab switches get.
 * Apply checks the fields in a fixed order and accepts the dialog or names the first problem.
 */
#include "TfrmSetup.h"
#include "DirSearch.h"
#include "TcpPort.h"
#include "db/DbError.h"
#include "platform/gui/DisplayText.h"
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

namespace setup {

namespace {

// Settings and table values are byte strings; these two convert them wherever they meet a widget.
QString display(const std::string& bytes) { return platform::toDisplay(bytes); }
std::string bytesOf(const QString& text) { return platform::fromDisplay(text); }

// An empty path is refused before the file system is asked; the path is decoded as local 8-bit
// text.
bool isFolder(const std::string& path)
{
    return !path.empty() && QFileInfo(QString::fromLocal8Bit(path.c_str())).isDir();
}

// The port field's picture: one to five digits may be typed. The limit is on typing only: a text set from
// code (a stored value of any length or content) is shown whole for Apply to judge, and deleting from such
// a text is allowed; typing into it is not.
class TypedDigits : public QValidator {
public:
    // The validator is parented to the edit, so it is destroyed with it. textChanged fires for
    // texts set from code as well as typed ones, so shown_ always holds the length last shown,
    // which validate compares against.
    TypedDigits(int maxDigits, QLineEdit* edit) : QValidator(edit), maxDigits_(maxDigits), edit_(edit)
    {
        QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { shown_ = text.size(); });
    }

    // Example with 5 digits: a stored "123456" set from code is not modified and stays shown
    // (Intermediate). Typing '7' gives length 7, not below 6, so it is Invalid and refused.
    // Deleting a character gives "12345", which is Acceptable.
    State validate(QString& input, int&) const override
    {
        const bool digits = std::all_of(input.cbegin(), input.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (digits && input.size() <= maxDigits_)
            return Acceptable;
        // Not typed: set from code (the edit keeps no change to undo yet).
        if (!edit_->isModified())
            return Intermediate;
        // A shorter text can only come from deleting, so it is allowed. The same length or longer
        // is typing into an over-long or non-digit text and is refused, including a same-length
        // replacement of a selection.
        return input.size() < shown_ ? Intermediate : Invalid;
    }

private:
    int maxDigits_;
    QLineEdit* edit_;
    qsizetype shown_ = 0;
};

constexpr const char* NoPractices = "No practices exist in the root data path.  Please create a practice and try again.";

} // namespace

// Names keep the order availablePorts() returns. "ttyS0" becomes "COM1" and "ttyS3" becomes
// "COM4". A name whose suffix is not a number stays as it is.
QStringList machineSerialPorts()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QString name = info.portName();
        // Standard ports without COM naming are offered under the COM name the serial transport maps
        // back to the same device, so the stored name keeps working.
        if (name.startsWith(QLatin1String("ttyS"))) {
            bool ok = false;
            const int n = name.mid(4).toInt(&ok);
            if (ok)
                name = QStringLiteral("COM%1").arg(n + 1);
        }
        names << name;
    }
    return names;
}

// dbConn is built from context_.engine, which is valid only because context_ is declared, and so
// moved, before dbConn. tabPrac needs dbConn the same way. Defaults are filled in before
// FormCreate, which calls serialPorts().
TfrmSetup::TfrmSetup(SetupContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), dbConn(context_.engine), tabPrac(dbConn)
{
    if (!context_.serialPorts)
        context_.serialPorts = machineSerialPorts;
    if (!context_.browseFolder)
        context_.browseFolder = [this](const std::string& title) {
            return BrowseForDirectory(title, BIF_RETURNONLYFSDIRS, this);
        };
    buildControls();
    FormCreate();
}

TfrmSetup::~TfrmSetup()
{
    // The table is closed before its connection is dropped.
    tabPrac.close();
    dbConn.disconnect();
}

void TfrmSetup::buildControls()
{
    setWindowTitle(QString::fromLatin1(Caption));
    // The dialog cannot be resized; the layouts only place the controls within 545 by 241.
    setFixedSize(545, 241);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* outer = new QVBoxLayout(this);
    pageControl_ = new QTabWidget(this);
    outer->addWidget(pageControl_, 1);

    // Tabs are added in the order of the Page enum (Transfer, Practice, Serial, Network, TCP), so
    // enum values double as tab indexes in showPage and applyTransfer.
    auto groupPage = [this](const char* caption, const char* groupCaption) {
        auto* page = new QWidget;
        auto* pageLayout = new QVBoxLayout(page);
        auto* group = new QGroupBox(QString::fromLatin1(groupCaption), page);
        pageLayout->addWidget(group);
        pageControl_->addTab(page, QString::fromLatin1(caption));
        return group;
    };

    // Transfer Method
    {
        auto* group = groupPage("Transfer Method", "Please Select the Method of Transfer: ");
        auto* layout = new QVBoxLayout(group);
        rbSerial = new QRadioButton(QStringLiteral("Serial Cable"), group);
        rbNetwork = new QRadioButton(QStringLiteral("Network Share"), group);
        rbTCP = new QRadioButton(QStringLiteral("TCP/IP"), group);
        rbSerial->setObjectName("rbSerial");
        rbNetwork->setObjectName("rbNetwork");
        rbTCP->setObjectName("rbTCP");
        for (auto* rb : {rbSerial, rbNetwork, rbTCP})
            layout->addWidget(rb);
        layout->addStretch();
        // Only TCP/IP is offered; a settings file naming another transport still checks its button.
        rbSerial->setVisible(false);
        rbSerial->setEnabled(false);
        rbNetwork->setVisible(false);
        rbNetwork->setEnabled(false);
        transferGroup_ = new QButtonGroup(this);
        transferGroup_->addButton(rbSerial);
        transferGroup_->addButton(rbNetwork);
        transferGroup_->addButton(rbTCP);
        // Only a button turning on acts; the toggled(false) of the button it replaces is ignored,
        // so each change runs applyTransfer once.
        connect(rbSerial, &QRadioButton::toggled, this, [this](bool on) { if (on) applyTransfer(Transfer::Serial); });
        connect(rbNetwork, &QRadioButton::toggled, this, [this](bool on) { if (on) applyTransfer(Transfer::Network); });
        connect(rbTCP, &QRadioButton::toggled, this, [this](bool on) { if (on) applyTransfer(Transfer::TCP); });
    }
    // Practice: a pick-only list showing both columns of the practice table.
    {
        auto* group = groupPage("Practice", "Select The Practice For Transfer: ");
        auto* layout = new QVBoxLayout(group);
        txtPrac = new QComboBox(group);
        txtPrac->setObjectName("txtPrac");
        txtPrac->setEditable(false);
        // Two columns hold name and data path. The combo shows column 0, and its row number is the
        // practice's record position, which txtPracChange relies on.
        auto* model = new QStandardItemModel(0, 2, txtPrac);
        model->setHorizontalHeaderLabels({QStringLiteral("DataSet Name"), QStringLiteral("Data Path")});
        auto* view = new QTreeView(txtPrac);
        view->setRootIsDecorated(false);
        view->setAllColumnsShowFocus(true);
        view->header()->setVisible(true);
        txtPrac->setModel(model);
        txtPrac->setView(view);
        txtPrac->setModelColumn(0);
        // Each column gets about 30 average characters; the popup's minimum width fits both plus a
        // small margin.
        const int columnWidth = txtPrac->fontMetrics().averageCharWidth() * 30;
        view->header()->resizeSection(0, columnWidth);
        view->header()->resizeSection(1, columnWidth);
        view->setMinimumWidth(2 * columnWidth + 4);
        layout->addWidget(txtPrac);
        layout->addStretch();
        // activated fires only for a user's choice, so the selection FormCreate makes from code
        // does not move the table through this slot.
        connect(txtPrac, qOverload<int>(&QComboBox::activated), this, &TfrmSetup::txtPracChange);
    }
    // Serial Port
    {
        auto* group = groupPage("Serial Port", "Serial Port For Communication: ");
        auto* layout = new QVBoxLayout(group);
        txtPort = new QComboBox(group);
        txtPort->setObjectName("txtPort");
        txtPort->setEditable(false);
        layout->addWidget(txtPort);
        layout->addStretch();
    }
    // Network Share: two folders with browse buttons.
    {
        auto* page = new QWidget;
        auto* pageLayout = new QVBoxLayout(page);
        auto folderRow = [&](const char* caption, QLineEdit*& edit, QToolButton*& button, const char* editName,
                             const char* buttonName) {
            auto* group = new QGroupBox(QString::fromLatin1(caption), page);
            auto* row = new QHBoxLayout(group);
            edit = new QLineEdit(group);
            edit->setObjectName(editName);
            button = new QToolButton(group);
            button->setObjectName(buttonName);
            button->setText(QStringLiteral("..."));
            row->addWidget(edit, 1);
            row->addWidget(button);
            pageLayout->addWidget(group);
        };
        folderRow("Please Enter the Network Request Directory: ", txtRequest, sbNetwork, "txtRequest", "sbNetwork");
        folderRow("Please Enter the Network Result Directory: ", txtResult, SpeedButton1, "txtResult", "SpeedButton1");
        pageControl_->addTab(page, QStringLiteral("Network Share"));
        connect(sbNetwork, &QToolButton::clicked, this, &TfrmSetup::sbNetworkClick);
        connect(SpeedButton1, &QToolButton::clicked, this, &TfrmSetup::SpeedButton1Click);
    }
    // TCP / IP: one to five digits may be typed; a stored value is shown whole.
    {
        auto* group = groupPage("TCP / IP", "Enter the IP Port for Listening: ");
        auto* layout = new QVBoxLayout(group);
        txtTCPPort = new QLineEdit(group);
        txtTCPPort->setObjectName("txtTCPPort");
        // The validator is owned by the edit.
        txtTCPPort->setValidator(new TypedDigits(5, txtTCPPort));
        layout->addWidget(txtTCPPort);
        layout->addStretch();
    }

    auto* buttons = new QHBoxLayout;
    // Created after Close and Apply, so the tab order reaches it last.
    cmdAdvanced = new QPushButton(QStringLiteral("Ad&vanced..."), this);
    cmdAdvanced->setObjectName("cmdAdvanced");
    cmdAdvanced->setAutoDefault(false);
    buttons->addWidget(cmdAdvanced);
    buttons->addStretch();
    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdApply = new QPushButton(QStringLiteral("&Apply"), this);
    cmdClose->setObjectName("cmdClose");
    cmdApply->setObjectName("cmdApply");
    cmdApply->setDefault(true);   // Enter
    cmdClose->setAutoDefault(false);
    buttons->addWidget(cmdClose);
    buttons->addWidget(cmdApply);
    outer->addLayout(buttons);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject); // Esc rejects as well
    connect(cmdApply, &QPushButton::clicked, this, &TfrmSetup::cmdApplyClick);
    connect(cmdAdvanced, &QPushButton::clicked, this, &TfrmSetup::cmdAdvancedClick);
    // Places Advanced after Apply in the tab order.
    setTabOrder(cmdApply, cmdAdvanced);

    // This runs before currentChanged is connected, so these start-up changes skip pageChanging.
    // Checking rbTCP hides the Serial and Network tabs.
    pageControl_->setCurrentIndex(TransferPage);
    rbTCP->setChecked(true);
    connect(pageControl_, &QTabWidget::currentChanged, this, &TfrmSetup::pageChanging);
}

void TfrmSetup::FormCreate()
{
    // Any step that throws skips the remaining steps, shows one "Form Error" box and sets
    // FormError. If it fails before the settings file is opened, iniSettings_ stays null.
    try {
        FormError = false;
        const std::string rootPath =
            context_.registry->readString(platform::Hive::CurrentUser, platform::MediSoftKey, platform::RootDataPathValue);
        dbConn.setConnectPath(rootPath);
        dbConn.connect();
        tabPrac.setTableName("mwdblist.adt");
        tabPrac.open();
        // The empty-list text travels as the exception message into the Form Error box.
        if (tabPrac.recordCount() == 0)
            throw std::runtime_error(NoPractices);

        auto* model = static_cast<QStandardItemModel*>(txtPrac->model());
        for (tabPrac.first(); !tabPrac.eof(); tabPrac.next()) {
            model->appendRow({new QStandardItem(display(tabPrac.fieldByName("DataSet Name").asString())),
                              new QStandardItem(display(tabPrac.fieldByName("Data Path").asString()))});
        }
        tabPrac.first();
        // The table sits on its first record, but the combo shows no practice until one is found
        // or picked.
        txtPrac->setCurrentIndex(-1);

        txtPort->clear();
        txtPort->addItems(context_.serialPorts());

        iniSettings_ = std::make_unique<platform::Settings>(platform::settingsPathForProgram(context_.programPath));

        txtPort->setCurrentIndex(-1);
        const std::string commPort = iniSettings_->read(platform::Settings::CommPort);
        if (!commPort.empty())
            txtPort->setCurrentIndex(txtPort->findText(display(commPort), Qt::MatchFixedString));

        // The stored path must equal a practice's "Data Path" exactly (with a server address of the root data
        // folder: the server's address of the practice's folder); otherwise no practice is chosen and the table
        // stays on its first record.
        const std::string dataPath = iniSettings_->read(platform::Settings::DataPath);
        const std::string serverRoot = iniSettings_->read(platform::Settings::ServerRootPath);
        int found = -1;
        int row = 0;
        // row counts table records from the first, matching the combo rows appended in the same
        // walk.
        for (tabPrac.first(); !tabPrac.eof(); tabPrac.next(), ++row) {
            if (practiceDataPathFor(serverRoot, tabPrac.fieldByName("Data Path").asString()) == dataPath) {
                found = row;
                break;
            }
        }
        // The break leaves the table on the matching record, so practiceFolder() reads that
        // practice.
        if (found >= 0)
            txtPrac->setCurrentIndex(found);
        else
            tabPrac.first();

        const std::string transferType = iniSettings_->read(platform::Settings::TransferType);
        // Any other stored value, empty included, selects TCP/IP.
        if (transferType == "Serial")
            rbSerial->setChecked(true);
        else if (transferType == "Network")
            rbNetwork->setChecked(true);
        else
            rbTCP->setChecked(true);
        // Called directly because checking rbTCP again, already checked by buildControls, emits no
        // toggled and would leave the tabs as they were.
        applyTransfer(checkedTransfer());

        txtRequest->setText(display(iniSettings_->read(platform::Settings::NetworkRequest)));
        txtResult->setText(display(iniSettings_->read(platform::Settings::NetworkResult)));
        // Set from code, so the validator shows the stored port whole, however long, for Apply to
        // judge.
        txtTCPPort->setText(display(iniSettings_->read(platform::Settings::TCPPort)));
    } catch (const std::exception& e) {
        context_.prompter->message("Form Error",
                                   std::string("There was an error opening the Setup form:\r\n\r\n") + e.what(),
                                   platform::Buttons::Ok);
        FormError = true;
    }
}

bool TfrmSetup::runModal() { return exec() == QDialog::Accepted; }

Transfer TfrmSetup::checkedTransfer() const
{
    if (rbSerial->isChecked())
        return Transfer::Serial;
    if (rbNetwork->isChecked())
        return Transfer::Network;
    if (rbTCP->isChecked())
        return Transfer::TCP;
    // None only when no button is checked.
    return Transfer::None;
}

std::string TfrmSetup::portText() const { return bytesOf(txtPort->currentText()); }

std::string TfrmSetup::practiceFolder() const
{
    // The table's current record is returned whether or not the user picked it. The result is
    // empty when the table never opened.
    return tabPrac.isOpen() ? tabPrac.fieldByName("Data Path").asString() : std::string();
}

std::string TfrmSetup::practiceDataPath() const
{
    const std::string folder = practiceFolder();
    // Without a settings file (a failed opening) the folder is returned as it is. ServerRootPath
    // is read at each call.
    if (folder.empty() || !iniSettings_)
        return folder;
    return practiceDataPathFor(iniSettings_->read(platform::Settings::ServerRootPath), folder);
}

void TfrmSetup::cmdAdvancedClick()
{
    AdvancedContext context;
    context.programPath = context_.programPath;
    context.prompter = context_.prompter;
    // Only a practice the user has picked counts: the table's first record is current also when none is.
    context.practiceFolder = [this] { return txtPrac->currentIndex() >= 0 ? practiceFolder() : std::string(); };
    context.pickFile = context_.pickFile;
    context.localAddresses = context_.localAddresses;
    // The dialog lives only for this call; nothing is read back from it here.
    TfrmAdvanced dialog(std::move(context), this);
    if (context_.showAdvanced)
        context_.showAdvanced(dialog);
    else
        dialog.exec();
}

std::string TfrmSetup::requestText() const { return bytesOf(txtRequest->text()); }
std::string TfrmSetup::resultText() const { return bytesOf(txtResult->text()); }
std::string TfrmSetup::tcpPortText() const { return bytesOf(txtTCPPort->text()); }

platform::Settings& TfrmSetup::iniSettings()
{
    // Reached only when FormCreate failed before it created the settings.
    if (!iniSettings_)
        throw std::logic_error("The setup dialog did not open");
    return *iniSettings_;
}

void TfrmSetup::showPage(Page page)
{
    pageFromCode_ = true;
    pageControl_->setCurrentIndex(page);
    pageFromCode_ = false;
    // currentPage_ takes the index the tab widget actually shows, so later user switches compare
    // against it.
    currentPage_ = pageControl_->currentIndex();
}

void TfrmSetup::applyTransfer(Transfer transfer)
{
    // The previous flag is restored rather than cleared, so a call made while code already turns
    // pages keeps that suppression.
    const bool fromCode = pageFromCode_;
    pageFromCode_ = true;
    // Hiding the current tab makes the tab widget move to another one and emit currentChanged; the
    // flag keeps that move from being refused.
    pageControl_->setTabVisible(SerialPage, transfer == Transfer::Serial);
    pageControl_->setTabVisible(NetworkPage, transfer == Transfer::Network);
    // The TCP tab stays visible also when no type is chosen, so one transport tab always shows.
    pageControl_->setTabVisible(TcpPage, transfer == Transfer::TCP || transfer == Transfer::None);
    pageFromCode_ = fromCode;
    currentPage_ = pageControl_->currentIndex();
}

void TfrmSetup::pageChanging(int index)
{
    // currentChanged arrives after the page has changed, so a refusal has to turn back to
    // currentPage_.
    if (pageFromCode_ || index == currentPage_)
        return;
    if (checkedTransfer() == Transfer::None) {
        // Refused: go back to the page the user was on.
        pageFromCode_ = true;
        pageControl_->setCurrentIndex(currentPage_);
        pageFromCode_ = false;
        // The box appears after the old page is back in view.
        context_.prompter->message("", "Please select a transfer type before switching tabs.", platform::Buttons::Ok);
        return;
    }
    currentPage_ = index;
}

void TfrmSetup::txtPracChange(int row)
{
    // A negative row (no choice) or an unopened table leaves the cursor where it is.
    if (row < 0 || !tabPrac.isOpen())
        return;
    tabPrac.first();
    // Example: row 2 gives first, next, next, landing on the third record. The loop stops at eof
    // when the table has fewer records than rows.
    for (int i = 0; i < row && !tabPrac.eof(); ++i)
        tabPrac.next();
}

void TfrmSetup::sbNetworkClick()
{
    const std::string folder = context_.browseFolder("Select the Network Request Share:");
    // An empty answer is a cancelled chooser and leaves the field unchanged.
    if (!folder.empty())
        txtRequest->setText(display(folder));
}

void TfrmSetup::SpeedButton1Click()
{
    const std::string folder = context_.browseFolder("Select the Network Result Share:");
    if (!folder.empty())
        txtResult->setText(display(folder));
}

void TfrmSetup::fail(Page page, QWidget* focus, const char* title, const char* text)
{
    // The message comes first, then the page is turned, so focus is given to a control that is in
    // view.
    context_.prompter->message(title, text, platform::Buttons::Ok);
    showPage(page);
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
}

void TfrmSetup::cmdApplyClick()
{
    // The checks run in a fixed order, and only the first failing one is reported. Fields of
    // transports other than the chosen one are not checked.
    const Transfer transfer = checkedTransfer();
    if (transfer == Transfer::None)
        return fail(TransferPage, nullptr, "No Transfer Method",
                    "No transfer method has been selected.  Please select a transfer method and try again.");
    // The text is empty while the combo's index is -1, meaning no practice was picked.
    if (txtPrac->currentText().isEmpty())
        return fail(PracticePage, txtPrac, "No Practice", "Please select the practice to attach to the bridge.");
    if (transfer == Transfer::Serial && txtPort->currentText().isEmpty())
        return fail(SerialPage, txtPort, "No Serial Port",
                    "There is no serial port selected for transfer.  Please select a serial port and try again.");
    if (transfer == Transfer::Network && !(isFolder(requestText()) && isFolder(resultText())))
        return fail(NetworkPage, txtRequest, "Network Path Error",
                    "One of the network paths is not valid, or does not exist.  Please check the paths and try again.");
    if (transfer == Transfer::TCP) {
        const std::string port = tcpPortText();
        if (port.empty())
            return fail(TcpPage, txtTCPPort, "No TCP Port",
                        "There is no TCP Port selected for transfer.  Please select a TCP Port and try again.");
        // Only a parsed number reaches the range test. For example, "70000" parses but is above
        // 65535 and gets the "already in use" wording, and "0" fails the lower bound.
        const auto number = parseInteger(port);
        if (!number)
            return fail(TcpPage, txtTCPPort, "Invalid TCP Port",
                        "The TCP Port specified is invalid.  Please select a different TCP Port between 1 and 65535 and try again.");
        if (*number < 1 || *number > 65535)
            return fail(TcpPage, txtTCPPort, "Invalid TCP Port",
                        "The TCP Port specified is invalid, or already in use.  Please select a different TCP Port and try again.");
    }
    // Accepting makes runModal() return true. Nothing is stored here; the caller reads the values
    // through the SetupDialog getters.
    accept();
}

} // namespace setup
