/*
 * Builds the Advanced settings dialog and moves values between its controls and the program's
 * settings. The constructor fills in missing context callbacks, builds the controls, then reads
 * the stored AdvancedSettings and shows them; values() collects the controls back into an
 * AdvancedSettings. OK runs validate on those values, reports the first problem on its field, and
 * stores and accepts only when every check passes and the store succeeds. The two test buttons and
 * the certificate line work on the current, unsaved values, and every message goes through
 * context_.prompter.
 */
#include "TfrmAdvanced.h"
#include "platform/ProfileFile.h"
#include "platform/Secrets.h"
#include "platform/gui/DisplayText.h"
#include "db/EngineChoice.h"
#include "transport/TlsSettings.h"
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace setup {

namespace {

// All field text passes through these two helpers, so Windows-1252 bytes shown by showValues come
// back unchanged from values().
QString display(const std::string& bytes) { return platform::toDisplay(bytes); }
std::string bytesOf(const QString& text) { return platform::fromDisplay(text); }

// The engine choices in the order the list shows them.
struct EngineChoice {
    const char* label;
    const char* stored;
};
// Row i of cbEngine holds Engines[i]; the stored name is the item's data, which showValues looks
// up and values() reads back.
constexpr EngineChoice Engines[] = {
    {"Automatic", AdvancedSettings::Automatic},
    {"Files", AdvancedSettings::Files},
    {"Client library", AdvancedSettings::ClientLibrary},
};

// Placeholder of the listen address, shown while the field is empty.
constexpr const char* EveryAddress = "(every address of this computer)";

} // namespace

QStringList localIpAddresses()
{
    QStringList v4;
    QStringList v6;
    for (QHostAddress address : QNetworkInterface::allAddresses()) {
        // Clearing the scope id drops the interface suffix from IPv6 text, so an address found on
        // several interfaces is listed once.
        address.setScopeId(QString());
        if (address.isLinkLocal())
            continue;
        const QString text = address.toString();
        QStringList& list = address.protocol() == QAbstractSocket::IPv4Protocol ? v4 : v6;
        if (!list.contains(text))
            list << text;
    }
    // IPv4 addresses come before IPv6 ones, each group in the order the interfaces report them.
    return v4 + v6;
}

TfrmAdvanced::TfrmAdvanced(AdvancedContext context, QWidget* parent) : QDialog(parent), context_(std::move(context))
{
    // The defaults must be set before buildControls, which calls localAddresses() to fill the
    // listen address list.
    if (!context_.pickFile)
        context_.pickFile = [this](const std::string& title, const std::string& current) {
            // A cancelled file dialog returns an empty QString, which pick treats as no choice.
            return bytesOf(QFileDialog::getOpenFileName(this, QString::fromLatin1(title.c_str()), display(current)));
        };
    if (!context_.localAddresses)
        context_.localAddresses = localIpAddresses;
    buildControls();
    const platform::Settings settings = platform::Settings::forProgram(context_.programPath);
    AdvancedSettings stored;
    // Only SecretError is caught here; any other exception from read propagates out of the
    // constructor.
    try {
        stored = AdvancedSettings::read(settings);
    } catch (const platform::SecretError& e) {
        // The key password cannot be read back here: every other value is shown and the password is asked anew.
        openedWithProblem_ = true;
        // The second read skips the secret, so the password field opens empty.
        stored = AdvancedSettings::read(settings, false);
        context_.prompter->message(Caption, e.what(), platform::Buttons::Ok);
    }
    showValues(stored);
}

void TfrmAdvanced::buildControls()
{
    setWindowTitle(QString::fromLatin1(Caption));
    // A fixed-size dialog with only a title and a close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumWidth(640);
    auto* outer = new QVBoxLayout(this);
    // A row's caption with its Alt key leading to the field.
    auto caption = [this](const char* text, QWidget* buddy) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setBuddy(buddy);
        return label;
    };

    // edit and button are references to the member pointers, so each call fills in the dialog's
    // fields; the edit takes the row's spare width.
    auto fileRow = [this](QWidget* parent, QLineEdit*& edit, QToolButton*& button, const char* editName,
                          const char* buttonName) {
        auto* row = new QHBoxLayout;
        edit = new QLineEdit(parent);
        edit->setObjectName(editName);
        button = new QToolButton(parent);
        button->setObjectName(buttonName);
        button->setText(QStringLiteral("..."));
        row->addWidget(edit, 1);
        row->addWidget(button);
        return row;
    };

    // Database
    {
        auto* group = new QGroupBox(QStringLiteral("Database"), this);
        auto* form = new QFormLayout(group);
        cbEngine = new QComboBox(group);
        cbEngine->setObjectName("cbEngine");
        for (const EngineChoice& choice : Engines)
            cbEngine->addItem(QString::fromLatin1(choice.label), QString::fromLatin1(choice.stored));
        form->addRow(caption("&Engine:", cbEngine), cbEngine);
        auto* libraryRow = fileRow(group, txtClientLibrary, sbClientLibrary, "txtClientLibrary", "sbClientLibrary");
        cmdTestLibrary = new QPushButton(QStringLiteral("&Test"), group);
        cmdTestLibrary->setObjectName("cmdTestLibrary");
        // Without autoDefault, Enter in a field triggers the default OK button rather than this
        // test button.
        cmdTestLibrary->setAutoDefault(false);
        libraryRow->addWidget(cmdTestLibrary);
        txtClientLibrary->setPlaceholderText(QString::fromLatin1(db::defaultClientLibrary()));
        form->addRow(caption("Client &library:", txtClientLibrary), libraryRow);
        auto* serverRow = new QHBoxLayout;
        txtServerRootPath = new QLineEdit(group);
        txtServerRootPath->setObjectName("txtServerRootPath");
        txtServerRootPath->setPlaceholderText(QStringLiteral("e.g. tcp://dbserver:6262/MediData (empty: the folder)"));
        cmdTestConnection = new QPushButton(QStringLiteral("Test &connection"), group);
        cmdTestConnection->setObjectName("cmdTestConnection");
        cmdTestConnection->setAutoDefault(false);
        serverRow->addWidget(txtServerRootPath, 1);
        serverRow->addWidget(cmdTestConnection);
        form->addRow(caption("&Server address of the root data folder:", txtServerRootPath), serverRow);
        outer->addWidget(group);
    }
    // Who may connect
    {
        auto* group = new QGroupBox(QStringLiteral("Who may connect"), this);
        auto* form = new QFormLayout(group);
        cbListenAddress = new QComboBox(group);
        cbListenAddress->setObjectName("cbListenAddress");
        cbListenAddress->setEditable(true);
        // Typed text stays in the edit line and is not added to the list; the empty first item
        // together with the placeholder means every address.
        cbListenAddress->setInsertPolicy(QComboBox::NoInsert);
        cbListenAddress->addItem(QString());
        cbListenAddress->addItems(context_.localAddresses());
        cbListenAddress->lineEdit()->setPlaceholderText(QString::fromLatin1(EveryAddress));
        form->addRow(caption("Listen on &address:", cbListenAddress), cbListenAddress);
        txtAllowedHosts = new QLineEdit(group);
        txtAllowedHosts->setObjectName("txtAllowedHosts");
        txtAllowedHosts->setPlaceholderText(QStringLiteral("e.g. 192.168.10.20, 10.4.0.0/16 (empty: every host)"));
        form->addRow(caption("Allowed &hosts:", txtAllowedHosts), txtAllowedHosts);
        outer->addWidget(group);
    }
    // TLS
    {
        auto* group = new QGroupBox(QStringLiteral("TLS"), this);
        auto* form = new QFormLayout(group);
        auto* certificateRow = fileRow(group, txtTlsCertificate, sbTlsCertificate, "txtTlsCertificate", "sbTlsCertificate");
        form->addRow(caption("Ce&rtificate:", txtTlsCertificate), certificateRow);
        lblCertificate = new QLabel(group);
        lblCertificate->setObjectName("lblCertificate");
        lblCertificate->setTextFormat(Qt::PlainText);
        // The certificate summary sits on its own row below the certificate field, with no
        // caption.
        form->addRow(QString(), lblCertificate);
        auto* keyRow = fileRow(group, txtTlsPrivateKey, sbTlsPrivateKey, "txtTlsPrivateKey", "sbTlsPrivateKey");
        form->addRow(caption("Private &key:", txtTlsPrivateKey), keyRow);
        txtTlsKeyPassword = new QLineEdit(group);
        txtTlsKeyPassword->setObjectName("txtTlsKeyPassword");
        txtTlsKeyPassword->setEchoMode(QLineEdit::Password);
        form->addRow(caption("Key pass&word:", txtTlsKeyPassword), txtTlsKeyPassword);
        auto* caRow = fileRow(group, txtTlsClientCa, sbTlsClientCa, "txtTlsClientCa", "sbTlsClientCa");
        form->addRow(caption("Cl&ient CA:", txtTlsClientCa), caRow);
        outer->addWidget(group);
    }

    auto* buttons = new QDialogButtonBox(this);
    cmdOK = buttons->addButton(QDialogButtonBox::Ok);
    cmdCancel = buttons->addButton(QDialogButtonBox::Cancel);
    cmdOK->setObjectName("cmdOK");
    cmdCancel->setObjectName("cmdCancel");
    cmdOK->setDefault(true);
    outer->addWidget(buttons);

    connect(cmdOK, &QPushButton::clicked, this, &TfrmAdvanced::cmdOKClick);
    // Cancel closes the dialog without storing anything.
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdTestLibrary, &QPushButton::clicked, this, &TfrmAdvanced::cmdTestLibraryClick);
    connect(cmdTestConnection, &QPushButton::clicked, this, &TfrmAdvanced::cmdTestConnectionClick);
    connect(sbClientLibrary, &QToolButton::clicked, this, [this] { pick(txtClientLibrary, "Select the database client library"); });
    connect(sbTlsCertificate, &QToolButton::clicked, this, [this] { pick(txtTlsCertificate, "Select the certificate (PEM)"); });
    connect(sbTlsPrivateKey, &QToolButton::clicked, this, [this] { pick(txtTlsPrivateKey, "Select the private key (PEM)"); });
    connect(sbTlsClientCa, &QToolButton::clicked, this, [this] { pick(txtTlsClientCa, "Select the client CA certificates (PEM)"); });
    // Each edit of the certificate path reloads the file through showCertificate.
    connect(txtTlsCertificate, &QLineEdit::textChanged, this, &TfrmAdvanced::showCertificate);
}

void TfrmAdvanced::showValues(const AdvancedSettings& values)
{
    // findData gives -1 for a name not in Engines, and max turns that into row 0, which is
    // Automatic.
    cbEngine->setCurrentIndex(std::max(0, cbEngine->findData(QString::fromLatin1(values.databaseEngine.c_str()))));
    txtClientLibrary->setText(display(values.clientLibrary));
    txtServerRootPath->setText(display(values.serverRootPath));
    // setEditText shows the stored address even when it is not one of the listed local addresses.
    cbListenAddress->setEditText(display(values.listenAddress));
    txtAllowedHosts->setText(display(values.allowedHosts));
    txtTlsCertificate->setText(display(values.tlsCertificate));
    txtTlsPrivateKey->setText(display(values.tlsPrivateKey));
    txtTlsKeyPassword->setText(display(values.tlsKeyPassword));
    txtTlsClientCa->setText(display(values.tlsClientCa));
    // Called directly because setText emits textChanged only when the text changes, so an empty
    // stored path would emit nothing.
    showCertificate();
}

AdvancedSettings TfrmAdvanced::values() const
{
    AdvancedSettings v;
    // The item data is one of the three ASCII engine names, so toStdString needs no code-page
    // conversion.
    v.databaseEngine = cbEngine->currentData().toString().toStdString();
    v.clientLibrary = bytesOf(txtClientLibrary->text());
    v.serverRootPath = bytesOf(txtServerRootPath->text());
    v.listenAddress = bytesOf(cbListenAddress->currentText());
    v.allowedHosts = bytesOf(txtAllowedHosts->text());
    v.tlsCertificate = bytesOf(txtTlsCertificate->text());
    v.tlsPrivateKey = bytesOf(txtTlsPrivateKey->text());
    v.tlsKeyPassword = bytesOf(txtTlsKeyPassword->text());
    v.tlsClientCa = bytesOf(txtTlsClientCa->text());
    // Recomputed from the program path on each call instead of being read from the settings.
    v.libraryFromProgramFolderOnly = platform::settingsSharedByAllUsers(context_.programPath);
    return v;
}

// The readable name of a field, used as the caption of that field's problem message.
const char* TfrmAdvanced::fieldLabel(AdvancedField field)
{
    switch (field) {
    case AdvancedField::ClientLibrary: return "Client library";
    case AdvancedField::ServerRootPath: return "Server address of the root data folder";
    case AdvancedField::ListenAddress: return "Listen on address";
    case AdvancedField::AllowedHosts: return "Allowed hosts";
    case AdvancedField::TlsCertificate: return "TLS certificate";
    case AdvancedField::TlsPrivateKey: return "TLS private key";
    case AdvancedField::TlsKeyPassword: return "TLS key password";
    case AdvancedField::TlsClientCa: return "TLS client CA";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

QWidget* TfrmAdvanced::fieldControl(AdvancedField field) const
{
    switch (field) {
    case AdvancedField::ClientLibrary: return txtClientLibrary;
    case AdvancedField::ServerRootPath: return txtServerRootPath;
    case AdvancedField::ListenAddress: return cbListenAddress;
    case AdvancedField::AllowedHosts: return txtAllowedHosts;
    case AdvancedField::TlsCertificate: return txtTlsCertificate;
    case AdvancedField::TlsPrivateKey: return txtTlsPrivateKey;
    case AdvancedField::TlsKeyPassword: return txtTlsKeyPassword;
    case AdvancedField::TlsClientCa: return txtTlsClientCa;
    }
    return nullptr;
}

// Checks before writing: a problem shows the field's name and message, moves focus to that control
// and keeps the dialog open. A failure to store is shown under the dialog's caption and also keeps
// it open; accept() runs only after a successful store.
void TfrmAdvanced::cmdOKClick()
{
    const AdvancedSettings v = values();
    if (const auto problem = validate(v)) {
        context_.prompter->message(fieldLabel(problem->field), problem->message, platform::Buttons::Ok);
        if (QWidget* control = fieldControl(problem->field))
            control->setFocus(Qt::OtherFocusReason);
        return;
    }
    try {
        platform::Settings settings = platform::Settings::forProgram(context_.programPath);
        v.store(settings);
    } catch (const std::exception& e) {
        context_.prompter->message(Caption, e.what(), platform::Buttons::Ok);
        return;
    }
    accept();
}

// Shows either the loader's report or its error text in the same box; the program-folder
// restriction is worked out the same way values() does it.
void TfrmAdvanced::cmdTestLibraryClick()
{
    std::string text;
    try {
        text = db::clientLibraryReport(bytesOf(txtClientLibrary->text()),
                                       platform::settingsSharedByAllUsers(context_.programPath));
    } catch (const std::exception& e) {
        text = e.what();
    }
    context_.prompter->message(fieldLabel(AdvancedField::ClientLibrary), text, platform::Buttons::Ok);
}

void TfrmAdvanced::cmdTestConnectionClick()
{
    // practiceFolder is optional; without it, or when it returns an empty folder, the user is
    // asked to select a practice.
    const std::string folder = context_.practiceFolder ? context_.practiceFolder() : std::string();
    std::string text;
    if (folder.empty()) {
        text = "Please select the practice to attach to the bridge.";
    } else {
        try {
            // Engine, library and server address come from the unsaved controls, while the
            // practice login comes from the stored settings.
            const AdvancedSettings v = values();
            const platform::Settings settings = platform::Settings::forProgram(context_.programPath);
            const std::string name = practiceNameAt(engineOf(v), practiceDataPathFor(v.serverRootPath, folder),
                                                    settings.practiceUser(), settings.practicePassword());
            text = "Connected to the practice \"" + name + "\".";
        } catch (const std::exception& e) {
            text = e.what();
        }
    }
    context_.prompter->message("Test connection", text, platform::Buttons::Ok);
}

void TfrmAdvanced::showCertificate()
{
    const std::string path = bytesOf(txtTlsCertificate->text());
    QString text;
    if (!path.empty()) {
        try {
            // Only the first certificate of the chain is summarised.
            const QSslCertificate certificate = transport::tlsCertificateChain(path).front();
            QString subject = certificate.subjectDisplayName();
            if (subject.isEmpty())
                subject = QString::fromLatin1(certificate.subjectInfo(QSslCertificate::CommonName).join(", ").toLatin1());
            text = QStringLiteral("Subject: %1; expires %2")
                       .arg(subject, certificate.expiryDate().toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'")));
        } catch (const std::exception& e) {
            // A loading error replaces the summary with its message; an empty path leaves text
            // empty and clears the label.
            text = QString::fromLocal8Bit(e.what());
        }
    }
    lblCertificate->setText(text);
}

void TfrmAdvanced::pick(QLineEdit* edit, const char* title)
{
    // The current text is passed as the starting file; an empty result means the user cancelled,
    // and the field keeps its text.
    const std::string chosen = context_.pickFile(title, bytesOf(edit->text()));
    if (!chosen.empty())
        edit->setText(display(chosen));
}

} // namespace setup
