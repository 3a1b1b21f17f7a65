// The GLib-based headers come before any Qt header: GIO has members named `signals`,
// which Qt defines as a keyword.
#include <gmime/gmime.h>
#include <gsf/gsf.h>

#include "mapi/MapiInit.h"

#include "base/Exception.h"

#include <cstring>
#include <exception>

namespace mapi {

namespace {

struct Started
{
    bool up = false;
    std::function<void()> stop; // the stop of whatever started it, real or test
};

struct LayerState
{
    bool initialized = false; // Initialize ran and Shutdown has not
    InitResult result;
    Started gmime;
    Started gsf;
    BackendHooks testGMime;
    BackendHooks testGsf;
};

LayerState &state()
{
    static LayerState s;
    return s;
}

// The readers decode 8-bit headers of the Windows-1251 code page: a mail with such a
// subject must come out right, or the .eml reader is not usable here.
QString checkGMime()
{
    static const char raw[] =
        "From: check@localhost\r\n"
        "Subject: =?windows-1251?B?0uXx8g==?=\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "body\r\n";
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw, sizeof raw - 1);
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    QString why;
    if (!message || !GMIME_IS_TEXT_PART(g_mime_message_get_mime_part(message)))
        why = QStringLiteral("проверочное письмо не разобрано");
    else if (QString::fromUtf8(g_mime_message_get_subject(message)) != QStringLiteral("Тест"))
        why = QStringLiteral("нет перекодировки из windows-1251");
    if (message)
        g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
    return why;
}

// A .msg is a compound file of property streams: write a tiny one and read it back.
QString checkGsf()
{
    static const char kStream[] = "__substg1.0_0037001F"; // the subject, as UTF-16LE
    static const guint8 kData[] = {0x22, 0x04, 0x35, 0x04, 0x41, 0x04, 0x42, 0x04};
    GsfOutput *memory = gsf_output_memory_new();
    GsfOutfile *outfile = gsf_outfile_msole_new(memory);
    bool written = false;
    if (outfile) {
        if (GsfOutput *child = gsf_outfile_new_child(outfile, kStream, FALSE)) {
            written = gsf_output_write(child, sizeof kData, kData) && gsf_output_close(child);
            g_object_unref(child);
        }
        written = gsf_output_close(GSF_OUTPUT(outfile)) && written;
        g_object_unref(outfile);
    }
    QString why;
    if (!written) {
        why = QStringLiteral("проверочный файл .msg не записан");
    } else {
        GsfInput *input = gsf_input_memory_new(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory)),
                                               gsf_output_size(memory), FALSE);
        GError *error = nullptr;
        GsfInfile *infile = gsf_infile_msole_new(input, &error);
        bool read = false;
        if (infile) {
            if (GsfInput *child = gsf_infile_child_by_name(infile, kStream)) {
                guint8 buffer[sizeof kData];
                read = gsf_input_size(child) == gsf_off_t(sizeof kData)
                    && gsf_input_read(child, sizeof kData, buffer)
                    && std::memcmp(buffer, kData, sizeof kData) == 0;
                g_object_unref(child);
            }
            g_object_unref(infile);
        }
        if (!read)
            why = QStringLiteral("проверочный файл .msg не прочитан")
                + (error ? QStringLiteral(": ") + QString::fromUtf8(error->message) : QString());
        if (error)
            g_error_free(error);
        g_object_unref(input);
    }
    g_object_unref(memory);
    return why;
}

// GMime cannot start again in a process once its last reference is gone (its type tables
// are built once), so the first start keeps a reference for the whole run and each
// Initialize/Shutdown pair takes and gives back one of its own.
QString startGMime()
{
    static bool pinned = false;
    if (!pinned) {
        g_mime_init();
        pinned = true;
    }
    g_mime_init();
    const QString why = checkGMime();
    if (!why.isEmpty())
        g_mime_shutdown();
    return why;
}

QString startGsf()
{
    gsf_init();
    const QString why = checkGsf();
    if (!why.isEmpty())
        gsf_shutdown();
    return why;
}

QString gmimeName()
{
    return QStringLiteral("GMime %1.%2.%3").arg(gmime_major_version).arg(gmime_minor_version).arg(gmime_micro_version);
}

QString gsfName()
{
    return QStringLiteral("libgsf %1.%2.%3").arg(libgsf_major_version).arg(libgsf_minor_version).arg(libgsf_micro_version);
}

// Runs one backend's start; whatever it throws becomes its failure text.
QString start(Backend backend, Started &started)
{
    const BackendHooks &test = backend == Backend::GMime ? state().testGMime : state().testGsf;
    BackendHooks hooks = test.start
        ? test
        : (backend == Backend::GMime ? BackendHooks{startGMime, [] { g_mime_shutdown(); }}
                                     : BackendHooks{startGsf, [] { gsf_shutdown(); }});
    QString why;
    try {
        why = hooks.start();
    } catch (const Exception &e) {
        why = e.Message();
    } catch (const std::exception &e) {
        why = QString::fromUtf8(e.what());
    } catch (...) {
        why = QStringLiteral("неизвестная ошибка");
    }
    if (why.isEmpty()) {
        started.up = true;
        started.stop = std::move(hooks.stop);
    }
    return why;
}

void stop(Started &started) noexcept
{
    if (!started.up)
        return;
    started.up = false;
    try {
        if (started.stop)
            started.stop();
    } catch (...) {
        // Nothing is left to do at the end of the run.
    }
    started.stop = nullptr;
}

void write(const LogWriter &log, const QString &line) noexcept
{
    if (!log)
        return;
    try {
        log(line);
    } catch (...) {
        // A log writer that fails must not stop the program's start.
    }
}

} // namespace

InitResult Initialize(const LogWriter &log) noexcept
{
    LayerState &s = state();
    if (s.initialized)
        return s.result;
    InitResult r;
    try {
        write(log, QStringLiteral("Mapi32Dll = ") + gmimeName());
        r.gmimeError = start(Backend::GMime, s.gmime);
        r.gmime = r.gmimeError.isEmpty();
        write(log, r.gmime ? QStringLiteral("Mapi32Dll LoadLibrary OK")
                           : QStringLiteral("Mapi32Dll LoadLibrary ERR - ") + r.gmimeError);

        write(log, QStringLiteral("LoadMAPI32 = ") + gsfName());
        r.gsfError = start(Backend::Gsf, s.gsf);
        r.gsf = r.gsfError.isEmpty();
        write(log, r.gsf ? QStringLiteral("LoadMAPI32 - ok") : QStringLiteral("LoadMAPI32 - error ") + r.gsfError);
    } catch (...) {
        // Out of memory while building a text; the result says what did start.
        r.gmime = s.gmime.up;
        r.gsf = s.gsf.up;
    }
    s.initialized = true;
    s.result = r;
    return r;
}

void Shutdown() noexcept
{
    LayerState &s = state();
    // The .msg reader first, then the .eml one: the reverse of the start.
    stop(s.gsf);
    stop(s.gmime);
    s.initialized = false;
    s.result = InitResult();
}

bool IsInitialized()
{
    return state().initialized && state().result.ok();
}

InitResult State()
{
    return state().result;
}

void EnsureReady()
{
    const LayerState &s = state();
    if (!s.initialized)
        throw Exception(QStringLiteral("Почтовый модуль не запущен"));
    if (!s.result.gmime)
        throw Exception(QStringLiteral("GMime: ") + s.result.gmimeError);
    if (!s.result.gsf)
        throw Exception(QStringLiteral("libgsf: ") + s.result.gsfError);
}

void SetBackendForTests(Backend backend, BackendHooks hooks)
{
    if (!hooks.start)
        hooks = BackendHooks();
    (backend == Backend::GMime ? state().testGMime : state().testGsf) = std::move(hooks);
}

} // namespace mapi
