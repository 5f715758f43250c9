#include "Unit1.h"
#include "platform/gui/WindowTitles.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dbfutility"));
    platform::installExactWindowTitles();  // the boxes with an empty caption keep it empty
    dbfutility::TForm1 form;
    form.show();
    return QApplication::exec();
}
