// Runs every stored input of the fuzz targets (seeds and kept crash inputs, tests/fuzz/<target>/)
// through the targets' bodies on the normal build. A broken invariant aborts the run.
// `tst_fuzz_replay --write-seeds DIR` writes the seeds, made from the documented examples, into
// DIR/<target>/seed-*.

#include "FuzzBodies.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int writeSeeds(const QString &dir)
{
    for (const fuzzbodies::Target &t : fuzzbodies::targets()) {
        const QString sub = dir + u'/' + QString::fromUtf8(t.name);
        QDir().mkpath(sub);
        for (const auto &[name, bytes] : fuzzbodies::seeds(QString::fromUtf8(t.name))) {
            QFile f(sub + QStringLiteral("/seed-") + name);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
                qWarning("cannot write %s", qPrintable(f.fileName()));
                return 1;
            }
        }
    }
    return 0;
}

} // namespace

class TstFuzzReplay : public QObject
{
    Q_OBJECT
private slots:
    void replay_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("path");
        const auto &targets = fuzzbodies::targets();
        for (int i = 0; i < targets.size(); ++i) {
            const QDir dir(QStringLiteral(FUZZ_INPUTS_DIR "/") + QString::fromUtf8(targets[i].name));
            const QStringList files = dir.entryList(QDir::Files, QDir::Name);
            QVERIFY2(!files.isEmpty(), qPrintable(dir.path() + QStringLiteral(" holds no inputs")));
            for (const QString &f : files)
                QTest::addRow("%s/%s", targets[i].name, qPrintable(f)) << i << dir.filePath(f);
        }
    }
    void replay()
    {
        QFETCH(int, target);
        QFETCH(QString, path);
        const QByteArray bytes = readAll(path);
        fuzzbodies::targets()[target].body(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    }

    // The stored seeds are the generator's: a change of the examples or of the encoding shows
    // here, and `--write-seeds tests/fuzz` brings them up to date.
    void seedsAreStored()
    {
        for (const fuzzbodies::Target &t : fuzzbodies::targets()) {
            const auto seeds = fuzzbodies::seeds(QString::fromUtf8(t.name));
            QVERIFY(!seeds.isEmpty());
            for (const auto &[name, bytes] : seeds) {
                const QString path = QStringLiteral(FUZZ_INPUTS_DIR "/%1/seed-%2").arg(QString::fromUtf8(t.name), name);
                QVERIFY2(QFile::exists(path), qPrintable(path + QStringLiteral(" is missing")));
                QVERIFY2(readAll(path) == bytes, qPrintable(path + QStringLiteral(" differs from its generator")));
            }
        }
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--write-seeds") == 0)
        return writeSeeds(QString::fromLocal8Bit(argv[2]));
    fuzzbodies::init();
    TstFuzzReplay t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_fuzz_replay.moc"
