#pragma once
// The data module's file transfer: a file's content up to the server and down into a local
// file, and the opening of a downloaded copy.

#include "core/DMSession.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

class TDMTransfer : public TDMSession
{
public:
    // Sends the whole content of Source (from position 0; it stays open for the caller) or
    // of the local file FileName for the existing record id_File, under the name after the
    // last "/", "\" or ":" of FileName. A source that cannot be read, or holds more than
    // wire::maxUploadBytes(), is refused before anything is sent. Every failure reaches the
    // caller, one of the server calls after FileDLD_CloseFile was tried; a content the
    // server did not store whole raises "Ошибка при заливке файла...".
    void UploadFile(int id_File, const QString &FileName, QIODevice *Source = nullptr);
    // The content UploadFile sends: the whole of Source (from position 0) or of the local file
    // FileName. Raises a Russian text when it cannot be read or holds more than limit bytes,
    // so a caller can refuse a content before it writes anything.
    static QByteArray ReadUploadContent(const QString &FileName, QIODevice *Source, qint64 limit);
    // Fetches the content of id_File into FileName (UseTmpDir: GetTmpDir() joined with the
    // safe form of the bare name FileName) and gives the path written in Path. The pieces
    // go into a temporary file beside the target, which replaces the target only when
    // exactly the announced size arrived, so a failed download leaves an old copy as it
    // was. A refused FileDLD_OpenFile shows its text in a plain box and leaves Path empty;
    // the other failures reach the caller.
    void DownloadFile(int id_File, QString FileName, bool UseTmpDir, QString &Path);
    // Downloads into the temporary folder, makes the copy read-only (0444) and opens it:
    // OpenWith shows the desktop's choice of program; else an image goes to ImgViewer when
    // that names a file, anything else to the desktop's own program.
    void OpenFile(int id_File, const QString &FileName, bool OpenWith);
    // OpenFile's steps after its download: the local copy Path made read-only and opened.
    void OpenDownloadedFile(const QString &Path, bool OpenWith);
    // The clipboard holds the one local file Path, as file managers exchange files.
    void CopyFileToClipboard(const QString &Path);
    // The extensions that ImgViewer opens, lower case with the dot.
    static const QStringList &ImageExtensions();

protected:
    TDMTransfer() = default;
    ~TDMTransfer() = default;
};
