/*
 * Installs itself as the ui layer's answerer for message boxes, modal dialogs, file dialogs and
 * shell requests, so tests get scripted answers instead of modal loops. Message boxes take answers
 * from a FIFO queue of Answer entries, file dialogs from a FIFO queue of paths, and dialogs from a
 * script looked up by the dialog's meta-object class name. Everything asked is recorded in lists
 * that clear() empties, while scripts and queues stay. Deviations go through fail(), which records
 * them and reports them to QTest; the destructor uninstalls the hooks and, in Strict mode, reports
 * queued answers that were never used.
 */
#include "support/ScriptedUi.h"

#include <QDialog>
#include <QTest>

namespace {
// The live instance. The ui hooks are process-wide and their lambdas capture this, so the
// constructor refuses a second instance.
ScriptedUi *g_current = nullptr;
}

ScriptedUi::ScriptedUi(Mode mode) : m_mode(mode)
{
    if (g_current)
        qFatal("ScriptedUi: only one instance at a time");
    g_current = this;
    // Each hook captures this, so the destructor must reset all of them before the object is gone.
    ui::SetMessageAnswerer([this](const ui::MessageRequest &request) { return answerMessage(request); });
    ui::SetModalAnswerer([this](QDialog *dialog) { return runDialog(dialog); });
    ui::SetFileDialogAnswerer([this](const ui::FileDialogRequest &request) { return answerFileDialog(request); });
    // Shell requests are only recorded; returning true reports success, so callers go on as if the
    // open or start had happened.
    ui::SetShellHandler([this](const ui::ShellRequest &request) {
        m_shellRequests << request;
        return true;
    });
}

ScriptedUi::~ScriptedUi()
{
    // The hooks are reset before the leftover check, so a box shown after this point no longer
    // reaches this instance.
    ui::SetMessageAnswerer({});
    ui::SetModalAnswerer({});
    ui::SetFileDialogAnswerer({});
    ui::SetShellHandler({});
    g_current = nullptr;
    // Unused answers are listed by their expected text, or by the numeric result when they have
    // none. For example, one answer with text "Delete" and one without give "2 scripted answer(s)
    // not used: Delete, " followed by the second answer's number.
    if (m_mode == Strict && !m_answers.isEmpty()) {
        QStringList left;
        for (const Answer &a : m_answers)
            left << (a.expectedText.isEmpty() ? QString::number(a.result) : a.expectedText);
        fail(QStringLiteral("%1 scripted answer(s) not used: %2").arg(m_answers.size()).arg(left.join(u", ")));
    }
    if (m_mode == Strict && !m_fileAnswers.isEmpty())
        fail(QStringLiteral("%1 file dialog answer(s) not used: \"%2\"")
                 .arg(m_fileAnswers.size())
                 .arg(QStringList(m_fileAnswers.begin(), m_fileAnswers.end()).join(u"\", \"")));
}

ScriptedUi &ScriptedUi::answerFile(const QString &path)
{
    m_fileAnswers.enqueue(path);
    return *this;
}

// The request is recorded first, so fileDialogs() lists it even when no answer was queued. The
// empty string returned then is the cancel answer.
QString ScriptedUi::answerFileDialog(const ui::FileDialogRequest &request)
{
    m_fileDialogs << request;
    if (m_fileAnswers.isEmpty()) {
        if (m_mode == Strict)
            fail(QStringLiteral("unexpected file dialog: \"%1\"").arg(request.caption));
        return QString();
    }
    return m_fileAnswers.dequeue();
}

ScriptedUi &ScriptedUi::answer(ui::ModalResult result, const QString &expectedText)
{
    m_answers.enqueue({result, expectedText});
    return *this;
}

QStringList ScriptedUi::texts() const
{
    QStringList out;
    for (const auto &m : m_messages)
        out << m.text;
    return out;
}

QString ScriptedUi::lastText() const
{
    return m_messages.isEmpty() ? QString() : m_messages.last().text;
}

ScriptedUi &ScriptedUi::onDialog(const QString &className, DialogScript script)
{
    m_scripts.insert(className, std::move(script));
    return *this;
}

void ScriptedUi::clear()
{
    m_messages.clear();
    m_dialogs.clear();
    m_fileDialogs.clear();
    m_shellRequests.clear();
    m_errors.clear();
}

void ScriptedUi::fail(const QString &what)
{
    m_errors << what;
    // With no test function running, the report goes to qWarning instead; it stays in m_errors
    // either way.
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(QStringLiteral("ScriptedUi: ") + what), __FILE__, __LINE__);
    else
        qWarning("ScriptedUi: %s", qPrintable(what));
}

// With no queued answer, the box gets its default button, or the first offered button when the
// default is mrNone. Otherwise the next queued answer is checked against the box's text (a
// substring match) and its buttons. A mismatch is reported, but the scripted result is still
// returned.
ui::ModalResult ScriptedUi::answerMessage(const ui::MessageRequest &request)
{
    m_messages << request;
    const QList<ui::ModalResult> offered = ui::ButtonResults(request.buttons);
    if (m_answers.isEmpty()) {
        if (m_mode == Strict)
            fail(QStringLiteral("unexpected message box: \"%1\"").arg(request.text));
        return request.defaultButton == ui::mrNone ? offered.front() : request.defaultButton;
    }
    const Answer a = m_answers.dequeue();
    if (!a.expectedText.isEmpty() && !request.text.contains(a.expectedText))
        fail(QStringLiteral("message box \"%1\" where \"%2\" was expected").arg(request.text, a.expectedText));
    if (!offered.contains(a.result))
        fail(QStringLiteral("answer %1 is not a button of the box \"%2\"").arg(a.result).arg(request.text));
    return a.result;
}

// Shows the dialog, runs the script for its class, and turns the outcome into a modal result. A
// script returning FromDialog must have closed the dialog itself, and the result then comes from
// the finished signal. Any other return is applied with done() unless the script already finished
// the dialog. The dialog is hidden on every path.
int ScriptedUi::runDialog(QDialog *dialog)
{
    const QString className = QString::fromLatin1(dialog->metaObject()->className());
    m_dialogs << className;

    // Shown like exec() would (offscreen in tests), so that its show handlers run.
    dialog->show();

    // A class with no script gives an empty std::function, which tests false below.
    const DialogScript script = m_scripts.value(className); // a copy: scripts may add scripts
    if (!script) {
        if (m_mode == Strict)
            fail(QStringLiteral("unexpected dialog %1").arg(className));
        dialog->reject();
        dialog->hide();
        return ui::mrCancel;
    }

    bool finished = false;
    int finishedWith = QDialog::Rejected;
    // The lambda captures locals by reference, so it is disconnected as soon as the script
    // returns, before they go out of scope.
    const auto connection = QObject::connect(dialog, &QDialog::finished, [&](int r) {
        finished = true;
        finishedWith = r;
    });
    const int result = script(dialog);
    QObject::disconnect(connection);

    if (result == FromDialog) {
        if (!finished) {
            fail(QStringLiteral("dialog %1 was not closed by its script").arg(className));
            dialog->hide();
            return ui::mrCancel;
        }
        return ui::ModalResultOf(finishedWith);
    }
    if (!finished)
        dialog->done(result == ui::mrOk ? QDialog::Accepted : result == ui::mrCancel ? QDialog::Rejected : result);
    dialog->hide();
    return result;
}
