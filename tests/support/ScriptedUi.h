#pragma once
// Answers the client's message boxes and modal dialogs in tests, so that no test ever blocks
// in a modal loop. While an instance lives it:
// - records every message box (text, caption, buttons, icon) and answers it from a queue of
//   scripted answers; with the queue empty it presses the box's default button;
// - runs modal dialogs through a script per dialog class ("TLogInForm"): the dialog is shown
//   (offscreen), the script fills its widgets and returns a modal result, or FromDialog when
//   it closed the dialog itself (clicked OK); a dialog without a script is cancelled;
// - answers file dialogs from a queue of paths (an empty path cancels) and records each
//   request; with the queue empty the dialog is cancelled;
// - records what ui::ShellOpen and ui::StartProcess were asked to do and answers true:
//   nothing is opened or started while it lives;
// - in Strict mode, fails the running test on a box, dialog or file dialog that was not
//   scripted and on scripted answers (boxes or files) left unused at its end. A scripted answer that names an expected text
//   fails the test in either mode when the box says something else.
// One instance at a time; its destructor uninstalls it.

#include "ui/Dialogs.h"
#include "ui/Shell.h"

#include <QHash>
#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;

class ScriptedUi
{
public:
    enum Mode { Lenient, Strict };
    static constexpr int FromDialog = -1;
    using DialogScript = std::function<int(QDialog *)>;

    explicit ScriptedUi(Mode mode = Lenient);
    ~ScriptedUi();
    ScriptedUi(const ScriptedUi &) = delete;
    ScriptedUi &operator=(const ScriptedUi &) = delete;

    // Queues the answer for the next message box; expectedText, when given, must be part of
    // that box's text.
    ScriptedUi &answer(ui::ModalResult result, const QString &expectedText = QString());
    int pendingAnswers() const { return int(m_answers.size()); }

    // The boxes shown so far, oldest first (an owner pointer may be stale by now).
    const QList<ui::MessageRequest> &messages() const { return m_messages; }
    QStringList texts() const;
    QString lastText() const;

    // The script for every dialog of that class name run while this instance lives.
    ScriptedUi &onDialog(const QString &className, DialogScript script);
    const QStringList &dialogs() const { return m_dialogs; } // class names, in the order run

    // Queues the answer for the next file dialog: the chosen path, or empty to cancel it.
    ScriptedUi &answerFile(const QString &path);
    int pendingFileAnswers() const { return int(m_fileAnswers.size()); }
    const QList<ui::FileDialogRequest> &fileDialogs() const { return m_fileDialogs; } // in order shown

    // What would have been opened or started, in order.
    const QList<ui::ShellRequest> &shellRequests() const { return m_shellRequests; }

    // Everything that went against the script (also reported to QTest as failures).
    const QStringList &errors() const { return m_errors; }
    void clear(); // forgets what was recorded (boxes, dialogs, file dialogs, shell requests, errors);
                  // keeps scripts and answers

private:
    struct Answer
    {
        ui::ModalResult result;
        QString expectedText;
    };

    ui::ModalResult answerMessage(const ui::MessageRequest &request);
    int runDialog(QDialog *dialog);
    QString answerFileDialog(const ui::FileDialogRequest &request);
    void fail(const QString &what);

    Mode m_mode;
    QQueue<Answer> m_answers;
    QList<ui::MessageRequest> m_messages;
    QHash<QString, DialogScript> m_scripts;
    QStringList m_dialogs;
    QQueue<QString> m_fileAnswers;
    QList<ui::FileDialogRequest> m_fileDialogs;
    QList<ui::ShellRequest> m_shellRequests;
    QStringList m_errors;
};
