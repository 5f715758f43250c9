#pragma once
#include "SetupDialog.h"
#include "TfrmAdvanced.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "platform/Prompter.h"
#include "platform/Registry.h"
#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;

namespace setup {

// Everything the dialog reaches outside itself.
struct SetupContext {
    std::string programPath;                 // the settings file lies beside it
    const platform::Registry* registry = nullptr;
    std::shared_ptr<db::Engine> engine;      // opens the practice list
    platform::Prompter* prompter = nullptr;  // the dialog's message boxes
    // The machine's serial port names in the order the system gives them; defaults to machineSerialPorts().
    std::function<QStringList()> serialPorts;
    // The folder chooser: title in, chosen folder or "" out; defaults to BrowseForDirectory().
    std::function<std::string(const std::string& title)> browseFolder;
    // The Advanced dialog's file chooser and this computer's addresses (see AdvancedContext); its defaults.
    std::function<std::string(const std::string& title, const std::string& current)> pickFile;
    std::function<QStringList()> localAddresses;
    // Shows the Advanced dialog modally; defaults to exec(). Tests drive it here.
    std::function<void(TfrmAdvanced& dialog)> showAdvanced;
};

// The machine's serial ports as the serial transport names them: "COM<n>" for the n-th standard port
// (/dev/ttyS<n-1> where there is no COM naming), any other port by its system name.
QStringList machineSerialPorts();

// The modal dialog in which the user chooses the practice and the transport. Constructing it runs the
// opening steps; when one fails, a "Form Error" box has been shown and formError() is true.
class TfrmSetup : public QDialog, public SetupDialog {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Quorin for Zer Iduz LCM - Medisoft Version 17 Setup";
    enum Page { TransferPage, PracticePage, SerialPage, NetworkPage, TcpPage };

    explicit TfrmSetup(SetupContext context, QWidget* parent = nullptr);
    ~TfrmSetup() override;

    // SetupDialog
    bool formError() const override { return FormError; }
    bool runModal() override;
    Transfer checkedTransfer() const override;
    std::string portText() const override;
    // The DataPath to store for the chosen practice: its "Data Path", or with a server address of the root
    // data folder (ServerRootPath) set, the server's address of that practice's folder.
    std::string practiceDataPath() const override;
    // The "Data Path" of tabPrac's current record, as the practice list holds it.
    std::string practiceFolder() const;
    std::string requestText() const override;
    std::string resultText() const override;
    std::string tcpPortText() const override;
    platform::Settings& iniSettings() override;

    // The controls, for the caller and for tests that drive the dialog.
    QTabWidget* pages() const { return pageControl_; }
    QRadioButton* rbSerial = nullptr;
    QRadioButton* rbNetwork = nullptr;
    QRadioButton* rbTCP = nullptr;
    QComboBox* txtPrac = nullptr;
    QComboBox* txtPort = nullptr;
    QLineEdit* txtRequest = nullptr;
    QLineEdit* txtResult = nullptr;
    QLineEdit* txtTCPPort = nullptr;
    QToolButton* sbNetwork = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QPushButton* cmdClose = nullptr;
    QPushButton* cmdApply = nullptr;
    QPushButton* cmdAdvanced = nullptr;
    QButtonGroup* transferButtons() const { return transferGroup_; }

    // Turns to a page from code: no transfer-type test.
    void showPage(Page page);

private slots:
    void cmdApplyClick();
    void cmdAdvancedClick();
    void sbNetworkClick();
    void SpeedButton1Click();
    void txtPracChange(int row);
    void pageChanging(int index);

private:
    void buildControls();
    void FormCreate();
    void applyTransfer(Transfer transfer);
    void fail(Page page, QWidget* focus, const char* title, const char* text);

    SetupContext context_;
    bool FormError = false;
    db::Connection dbConn;
    db::Table tabPrac;
    std::unique_ptr<platform::Settings> iniSettings_;
    QTabWidget* pageControl_ = nullptr;
    QButtonGroup* transferGroup_ = nullptr;
    int currentPage_ = 0;
    bool pageFromCode_ = false;
};

} // namespace setup
