#pragma once
#include "AdvancedSettings.h"
#include "platform/Prompter.h"
#include <QDialog>
#include <QStringList>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace setup {

// Everything the Advanced dialog reaches outside itself.
struct AdvancedContext {
    std::string programPath;                 // the settings file lies beside it
    platform::Prompter* prompter = nullptr;  // the dialog's message boxes
    // The Data Path of the practice chosen in Setup ("" when none is), for Test connection.
    std::function<std::string()> practiceFolder;
    // The file chooser: title and current file in, chosen file or "" out; defaults to the toolkit's dialog.
    std::function<std::string(const std::string& title, const std::string& current)> pickFile;
    // This computer's addresses offered for ListenAddress; defaults to those of its network interfaces.
    std::function<QStringList()> localAddresses;
};

// The modal dialog behind Setup's "Advanced..." button: the database engine and server, who may connect over
// TCP and the listener's TLS files. OK checks every value as the program will use it, names the first field
// that cannot work and stays open; when all can work it stores them (the key password as a secret) and closes.
// Cancel stores nothing.
class TfrmAdvanced : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Advanced Setup";

    explicit TfrmAdvanced(AdvancedContext context, QWidget* parent = nullptr);

    // The values as the fields show them.
    AdvancedSettings values() const;
    // Whether reading the stored values failed (a protected key password from another computer); the
    // message has been shown and the fields hold what could be read.
    bool openedWithProblem() const { return openedWithProblem_; }

    QComboBox* cbEngine = nullptr;
    QLineEdit* txtClientLibrary = nullptr;
    QToolButton* sbClientLibrary = nullptr;
    QPushButton* cmdTestLibrary = nullptr;
    QLineEdit* txtServerRootPath = nullptr;
    QPushButton* cmdTestConnection = nullptr;
    QComboBox* cbListenAddress = nullptr;
    QLineEdit* txtAllowedHosts = nullptr;
    QLineEdit* txtTlsCertificate = nullptr;
    QToolButton* sbTlsCertificate = nullptr;
    QLineEdit* txtTlsPrivateKey = nullptr;
    QToolButton* sbTlsPrivateKey = nullptr;
    QLineEdit* txtTlsKeyPassword = nullptr;
    QLineEdit* txtTlsClientCa = nullptr;
    QToolButton* sbTlsClientCa = nullptr;
    QLabel* lblCertificate = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

    // The label of a field as its message boxes are captioned, and its control.
    static const char* fieldLabel(AdvancedField field);
    QWidget* fieldControl(AdvancedField field) const;

private slots:
    void cmdOKClick();
    void cmdTestLibraryClick();
    void cmdTestConnectionClick();
    void showCertificate();

private:
    void buildControls();
    void showValues(const AdvancedSettings& values);
    void pick(QLineEdit* edit, const char* title);

    AdvancedContext context_;
    bool openedWithProblem_ = false;
};

// This computer's IP addresses, IPv4 first, without loopback duplicates or zones.
QStringList localIpAddresses();

} // namespace setup
