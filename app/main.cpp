// doriplan: the desktop client. Everything lives in the libraries; this only starts it.

#include "core/AppStart.h"

#include "shell/uMainForm.h"

int main(int argc, char **argv)
{
    app::TApplication application(argc, argv);
    const app::MainWindowFactory factory = [] { return std::unique_ptr<QWidget>(new TMainForm()); };
    return app::RunProgram(application, factory);
}
