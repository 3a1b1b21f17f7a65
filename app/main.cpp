// doriplan: the desktop client. Everything lives in the libraries; this only starts it.

#include "base/TimeZone.h"
#include "app/AppStart.h"
#include "remote/Wire.h"

#include "shell/uMainForm.h"

#include <QtGlobal>

int main(int argc, char **argv)
{
    base::nameLocalTimeZone();
    wire::keepLargeBuffers(); // a file's pieces reuse the heap instead of fresh pages
    app::TApplication application(argc, argv);
    const app::MainWindowFactory factory = [] { return std::unique_ptr<QWidget>(new TMainForm()); };
    return app::RunProgram(application, factory);
}
