/*
 * Checks what the entry card's edits hold and saves the entry through the application server, with
 * no widget involved. CheckEntry runs the local checks of CheckTyped first, then asks the server
 * about the addresses, the name and the file text, and returns the first failure it meets.
 * UnEditArgs flattens the entry's fields into the save call's arguments, which SaveEntry sends
 * inside one server transaction together with a counterparty's kinds.
 */
#include "dictionaries/ObjPropChecks.h"

#include "core/foMyFunc.h"

#include "base/Exception.h"
#include "dataset/TField.h"
#include "remote/TSocketConnection.h"
#include "ui/Cursor.h"

namespace objprop {

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

CheckFailure failure(Edit edit, bool onCard, const QString &text, const QString &caption)
{
    return CheckFailure{edit, onCard, text, caption};
}

} // namespace

QStringList EmailAddresses(const QString &text)
{
    // Once every separator is a line break, one split drops the empty pieces that runs of
    // separators leave, so "a@x, b@y" gives two addresses, not three.
    const QString lines = ReplaceAll(text, {QStringLiteral(","), QStringLiteral(";"), QStringLiteral(" ")}, kLineBreak);
    return lines.split(kLineBreak, Qt::SkipEmptyParts);
}

std::optional<CheckFailure> CheckTyped(const CheckInput &in)
{
    const QString incomplete = QStringLiteral("Введены не все данные");
    // Only a counterparty must have an affiliation. The order of the checks decides which edit
    // gets the focus when several are blank.
    if (in.counterparty && in.affiliation.trimmed().isEmpty())
        return failure(Edit::Affiliation, false, QStringLiteral("Не введена принадлежность"), incomplete);
    if (in.name.trimmed().isEmpty())
        return failure(Edit::Name, false, QStringLiteral("Не введено название"), incomplete);
    if (in.fileText.trimmed().isEmpty())
        return failure(Edit::FileText, false, QStringLiteral("Не введено название для файла"), incomplete);
    // A file text holding any of these nine characters is refused, and the message lists the whole
    // set, not the one that was found.
    static const QString forbidden = QStringLiteral("\\/:*\"?<>|");
    for (const QChar c : in.fileText) {
        if (forbidden.contains(c))
            return failure(Edit::FileText, false,
                           QStringLiteral("Нельзя использовать символы ") + forbidden + QStringLiteral(" в имени файла"),
                           QStringLiteral("ОШИБКА"));
    }
    return std::nullopt;
}

std::optional<CheckFailure> CheckEntry(const CheckInput &in, TSocketConnection &connection)
{
    if (auto typed = CheckTyped(in))
        return typed;
    TSocketConnection &server = connection.AppServer();
    if (!in.emails.trimmed().isEmpty()) {
        QString used;
        // Each address is asked about separately. Every address another entry already uses is
        // collected, one per line as "address - answer", so the user sees all of them in one box.
        for (const QString &address : EmailAddresses(in.emails)) {
            QVariantList args{address, in.idObj};
            const QString answer = ValueToText(server.Call(QStringLiteral("VX_CheckEmail"), args));
            if (!answer.isEmpty())
                used += address + QStringLiteral(" - ") + answer + kLineBreak;
        }
        if (!used.isEmpty())
            return failure(Edit::Emails, false, QStringLiteral("Указанные адреса уже использованы") + kLineBreak + used,
                           QStringLiteral("Ошибка во внесенных данных"));
    }

    // The server does not count the entry itself (-1 counts none), so an entry saved under
    // its own name and file text passes.
    const QString wrong = QStringLiteral("ОШИБКА");
    // ns is called only here, after the addresses passed. An absent function leaves the business
    // null.
    const QVariant ns = in.ns ? in.ns() : QVariant();
    // The two VX_Obj_Check calls differ only in which value is filled: first the name with a null
    // file value, then a null name with the file value. A count above zero means the value is
    // taken.
    QVariantList byName{in.idObj, ns, in.ext, in.nameValue, QVariant()};
    if (server.Call(QStringLiteral("VX_Obj_Check"), byName).toInt() > 0)
        return failure(Edit::Name, true, QStringLiteral("Название ") + in.name + QStringLiteral(" уже использовано."),
                       wrong);
    QVariantList byFile{in.idObj, ns, in.ext, QVariant(), in.fileValue};
    if (server.Call(QStringLiteral("VX_Obj_Check"), byFile).toInt() > 0)
        return failure(Edit::FileText, true,
                       QStringLiteral("Текст для файла ") + in.fileText + QStringLiteral(" уже использован."), wrong);
    return std::nullopt;
}

QVariantList UnEditArgs(int idObj, const QVariant &ns, const std::function<QVariant(const QString &)> &field)
{
    QVariantList args;
    args.reserve(42);
    // The count is the id, the business, nine named fields, ten digits, ten dates, the address
    // list and ten dictionary ids, which makes the 42 reserved. The three flags go as bool.
    args << idObj << ns << field(QStringLiteral("PID")) << field(QStringLiteral("ExtID"))
         << field(QStringLiteral("ObjName")) << field(QStringLiteral("FileName")) << field(QStringLiteral("DateStart"))
         << field(QStringLiteral("DateStop")) << field(QStringLiteral("isBayer")).toBool()
         << field(QStringLiteral("isSeller")).toBool() << field(QStringLiteral("isDef")).toBool();
    for (int i = 1; i <= 10; ++i)
        args << field(QStringLiteral("Obj_Digit") + QString::number(i));
    for (int i = 1; i <= 10; ++i)
        args << field(QStringLiteral("Obj_Date") + QString::number(i));
    args << field(QStringLiteral("EmailList"));
    for (int i = 1; i <= 10; ++i)
        args << field(QStringLiteral("id_Dic") + QString::number(i));
    return args;
}

int SaveEntry(TSocketConnection &server, int idObj, const QVariantList &args, bool counterparty,
              const QList<int> &kinds, ui::WaitCursor *wait)
{
    // The kinds travel as one comma-joined text, so {3, 7} becomes "3,7".
    QStringList kindIds;
    for (const int kind : kinds)
        kindIds << QString::number(kind);
    ServerBeginTrans(server);
    int savedId = idObj;
    try {
        bool ok = false;
        QVariantList edit = args;
        const int answer = server.AppServer().Call(QStringLiteral("VX_Obj_UnEdit"), edit).toInt(&ok);
        // A non-numeric answer or -1 fails any save. A new entry (idObj -1) also needs a positive
        // answer, which becomes its id, while an existing entry keeps its own id.
        if (!ok || answer == -1 || (savedId == -1 && answer <= 0))
            throw Exception(QStringLiteral("Ошибка при сохранении свойств"));
        if (savedId == -1)
            savedId = answer;
        if (counterparty) {
            QVariantList wt{savedId, kindIds.join(QLatin1Char(','))};
            server.AppServer().Call(QStringLiteral("VX_ObjSetWT"), wt);
        }
        ServerCommitTrans(server);
    } catch (...) {
        // The cursor is restored before the rollback, so it is normal while the error travels up.
        if (wait)
            wait->restore();
        try {
            ServerRollbackTrans(server);
        } catch (...) {
            // The reason of the failure is what the user must read, not the rollback's.
        }
        throw;
    }
    return savedId;
}

} // namespace objprop
