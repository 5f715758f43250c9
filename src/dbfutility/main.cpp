#include "Unit1.h"
#include "platform/LibrarySearch.h"
#include "platform/gui/WindowTitles.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    platform::restrictLibrarySearch();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dbfutility"));
    platform::installExactWindowTitles();  // the boxes with an empty caption keep it empty
    dbfutility::TForm1 form;
    form.show();
    // A table named on the command line (a file manager's "Open With") opens at once.
    const QStringList args = QApplication::arguments();
    if (args.size() > 1)
        form.openFile(args.at(1));
    return QApplication::exec();
}
