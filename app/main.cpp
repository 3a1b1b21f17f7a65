// doriplan: the desktop client. Everything lives in the libraries; this only starts it.

#include "core/AppStart.h"

#if __has_include("shell/uMainForm.h")
#include "shell/uMainForm.h"
#define DORIPLAN_HAVE_MAIN_FORM 1
#endif

int main(int argc, char **argv)
{
    app::TApplication application(argc, argv);
    app::MainWindowFactory factory;
#ifdef DORIPLAN_HAVE_MAIN_FORM
    factory = [] { return std::unique_ptr<QWidget>(new TMainForm()); };
#endif
    return app::RunProgram(application, factory);
}
