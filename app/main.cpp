// doriplan: the desktop client. Everything lives in the libraries; this only starts it.

#include "core/AppStart.h"
#include "remote/Wire.h"

#include "shell/uMainForm.h"

#include <QtGlobal>

int main(int argc, char **argv)
{
    // With TZ unset the C library looks at /etc/localtime again for every local date-time;
    // naming it once keeps large lists and exports from paying that per value.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    wire::keepLargeBuffers(); // a file's pieces reuse the heap instead of fresh pages
    app::TApplication application(argc, argv);
    const app::MainWindowFactory factory = [] { return std::unique_ptr<QWidget>(new TMainForm()); };
    return app::RunProgram(application, factory);
}
