// Start-up of the message layer: the log lines in their order, failures that are logged
// and never thrown, and a start and stop that can be repeated.

#include <glib.h>

#include "mapi/MapiInit.h"

#include "base/Exception.h"

#include <QRegularExpression>
#include <QtTest>

#include <stdexcept>

namespace {

const QString kGMimeName = QStringLiteral("^Mapi32Dll = GMime 3\\.\\d+\\.\\d+$");
const QString kGsfName = QStringLiteral("^LoadMAPI32 = libgsf 1\\.\\d+\\.\\d+$");

struct Recorder
{
    QStringList lines;
    mapi::LogWriter writer()
    {
        return [this](const QString &line) { lines << line; };
    }
};

// A fake backend that counts its starts and stops.
struct Fake
{
    QString failure;   // empty: starts
    QString thrown;    // "exception", "std", "other" or empty
    int starts = 0;
    int stops = 0;
    mapi::BackendHooks hooks()
    {
        return {[this]() -> QString {
                    ++starts;
                    if (thrown == QLatin1String("exception"))
                        throw Exception(failure);
                    if (thrown == QLatin1String("std"))
                        throw std::runtime_error(failure.toStdString());
                    if (thrown == QLatin1String("other"))
                        throw 42;
                    return failure;
                },
                [this] { ++stops; }};
    }
};

void checkNames(const QStringList &lines)
{
    QCOMPARE(lines.size(), 4);
    QVERIFY2(QRegularExpression(kGMimeName).match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY2(QRegularExpression(kGsfName).match(lines[2]).hasMatch(), qPrintable(lines[2]));
}

} // namespace

class TestMapiInit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsBothReaders();
    void failedBackend_data();
    void failedBackend();
    void secondInitializeIsHarmless();
    void shutdownReleasesOnce();
    void failingLogWriterDoesNotStopTheStart();
};

void TestMapiInit::initTestCase()
{
    // A library that complains has been misused, even when its answers still look right.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
}

void TestMapiInit::init()
{
    mapi::Shutdown();
    mapi::SetBackendForTests(mapi::Backend::GMime, {});
    mapi::SetBackendForTests(mapi::Backend::Gsf, {});
}

void TestMapiInit::cleanup()
{
    init();
}

void TestMapiInit::startsBothReaders()
{
    QVERIFY(!mapi::IsInitialized());
    QVERIFY_THROWS_EXCEPTION(Exception, mapi::EnsureReady());

    // Twice over, because GMime cannot come back once it has really been shut down.
    for (int round = 0; round < 2; ++round) {
        Recorder log;
        const mapi::InitResult r = mapi::Initialize(log.writer());
        checkNames(log.lines);
        QCOMPARE(log.lines[1], QStringLiteral("Mapi32Dll LoadLibrary OK"));
        QCOMPARE(log.lines[3], QStringLiteral("LoadMAPI32 - ok"));
        QVERIFY(r.ok());
        QVERIFY(r.gmimeError.isEmpty() && r.gsfError.isEmpty());
        QVERIFY(mapi::IsInitialized());
        QVERIFY(mapi::State().ok());
        mapi::EnsureReady();
        mapi::Shutdown();
        QVERIFY(!mapi::IsInitialized());
        QVERIFY(!mapi::State().gmime && !mapi::State().gsf);
    }
}

void TestMapiInit::failedBackend_data()
{
    QTest::addColumn<QString>("failing"); // "gmime", "gsf" or "both"
    QTest::addColumn<QString>("thrown");  // how the fake fails; empty: it answers the text
    QTest::addColumn<QString>("reason");  // what the log line carries
    QTest::addColumn<QString>("ready");   // the text of EnsureReady

    const QString why = QStringLiteral("нет библиотеки");
    QTest::newRow("GMime answers a failure") << "gmime" << "" << why << QStringLiteral("GMime: ") + why;
    QTest::newRow("GMime throws") << "gmime" << "exception" << why << QStringLiteral("GMime: ") + why;
    QTest::newRow("libgsf answers a failure") << "gsf" << "" << why << QStringLiteral("libgsf: ") + why;
    QTest::newRow("libgsf throws std") << "gsf" << "std" << why << QStringLiteral("libgsf: ") + why;
    QTest::newRow("libgsf throws anything")
        << "gsf" << "other" << QStringLiteral("неизвестная ошибка") << QStringLiteral("libgsf: неизвестная ошибка");
    QTest::newRow("both fail") << "both" << "" << why << QStringLiteral("GMime: ") + why;
}

void TestMapiInit::failedBackend()
{
    QFETCH(QString, failing);
    QFETCH(QString, thrown);
    QFETCH(QString, reason);
    QFETCH(QString, ready);
    const bool gmimeFails = failing != QLatin1String("gsf");
    const bool gsfFails = failing != QLatin1String("gmime");
    Fake gmime, gsf;
    // The backend that does not fail is the real one.
    if (gmimeFails) {
        gmime.failure = reason;
        gmime.thrown = thrown;
        mapi::SetBackendForTests(mapi::Backend::GMime, gmime.hooks());
    }
    if (gsfFails) {
        gsf.failure = reason;
        gsf.thrown = thrown;
        mapi::SetBackendForTests(mapi::Backend::Gsf, gsf.hooks());
    }

    Recorder log;
    mapi::InitResult r;
    try {
        r = mapi::Initialize(log.writer());
    } catch (...) {
        QFAIL("an exception left Initialize");
    }
    checkNames(log.lines);
    QCOMPARE(log.lines[1], gmimeFails ? QStringLiteral("Mapi32Dll LoadLibrary ERR - ") + reason
                                      : QStringLiteral("Mapi32Dll LoadLibrary OK"));
    QCOMPARE(log.lines[3], gsfFails ? QStringLiteral("LoadMAPI32 - error ") + reason : QStringLiteral("LoadMAPI32 - ok"));
    QCOMPARE(r.gmime, !gmimeFails);
    QCOMPARE(r.gsf, !gsfFails);
    QCOMPARE(r.gmimeError, gmimeFails ? reason : QString());
    QCOMPARE(r.gsfError, gsfFails ? reason : QString());
    QVERIFY(!mapi::IsInitialized());
    try {
        mapi::EnsureReady();
        QFAIL("EnsureReady did not throw");
    } catch (const Exception &e) {
        QCOMPARE(e.Message(), ready);
    }
    // A backend that did not start is not stopped.
    mapi::Shutdown();
    QCOMPARE(gmime.stops, 0);
    QCOMPARE(gsf.stops, 0);
}

void TestMapiInit::secondInitializeIsHarmless()
{
    Fake gmime, gsf;
    gsf.failure = QStringLiteral("нет библиотеки");
    mapi::SetBackendForTests(mapi::Backend::GMime, gmime.hooks());
    mapi::SetBackendForTests(mapi::Backend::Gsf, gsf.hooks());
    Recorder first, second;
    const mapi::InitResult a = mapi::Initialize(first.writer());
    const mapi::InitResult b = mapi::Initialize(second.writer());
    QCOMPARE(first.lines.size(), 4);
    QVERIFY(second.lines.isEmpty());
    QCOMPARE(gmime.starts, 1);
    QCOMPARE(gsf.starts, 1);
    QCOMPARE(b.gmime, a.gmime);
    QCOMPARE(b.gsf, a.gsf);
    QCOMPARE(b.gsfError, a.gsfError);
}

void TestMapiInit::shutdownReleasesOnce()
{
    Fake gmime, gsf;
    mapi::SetBackendForTests(mapi::Backend::GMime, gmime.hooks());
    mapi::SetBackendForTests(mapi::Backend::Gsf, gsf.hooks());
    QVERIFY(mapi::Initialize({}).ok()); // no log writer is no failure
    mapi::Shutdown();
    mapi::Shutdown();
    QCOMPARE(gmime.stops, 1);
    QCOMPARE(gsf.stops, 1);
    QVERIFY(!mapi::IsInitialized());

    // After a stop the layer starts again, and a stop taken with a start is kept even when
    // the hooks change in between.
    QVERIFY(mapi::Initialize({}).ok());
    QCOMPARE(gmime.starts, 2);
    mapi::SetBackendForTests(mapi::Backend::GMime, {});
    mapi::Shutdown();
    QCOMPARE(gmime.stops, 2);
    QCOMPARE(gsf.stops, 2);
}

void TestMapiInit::failingLogWriterDoesNotStopTheStart()
{
    int calls = 0;
    const mapi::InitResult r = mapi::Initialize([&calls](const QString &) {
        ++calls;
        throw std::runtime_error("disk full");
    });
    QCOMPARE(calls, 4);
    QVERIFY(r.ok());
    QVERIFY(mapi::IsInitialized());
}

QTEST_GUILESS_MAIN(TestMapiInit)
#include "tst_mapi_init.moc"
