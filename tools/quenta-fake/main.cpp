// quenta-fake: the fake web service as a program, for demos and for trying
// kivVorel without the real service.
//
//   quenta-fake [--port N] [--ca-out FILE] [--latency MS]
//
// Prints the base URL and the environment settings that point kivVorel at it,
// writes the authority's certificate to FILE (default quenta-fake-ca.pem in
// the current folder), logs each request and runs until stopped. Commands
// typed on its input change what it serves (help lists them); each is
// answered with one line, "ok" or "error: ...".
#include "tools/quenta-fake/QuentaFake.h"
#include "QuentaFakeDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Also the answer to an unknown command or a wrong number of words, so it has to stay in step with
// the branches in command().
const char* const Help = R"(commands:
  fault ACTION|* none|500|nocode|notjson|wrongtypes|slow|drop|trickle|tricklebody|silence|oversize|oversizestream
  slow MS                   delay of the slow fault
  trickle MS                time between two bytes of the trickle fault
  oversize BYTES [PIECE MS] length of the oversize answers; the piece size and
                            the pause after each piece of an oversize stream
  answer ACTION FILE        the action's JSON answer ({{BASE}}: the base URL)
  file PATH FILE [open]     serve the file at PATH (open: no authentication)
  manifest FILE             serve the file as the signed update information
  listen off|on             stop or resume taking connections
  requests                  list every request received so far
  quit
)";

// Sets *error only on failure, so callers pass it in empty and test it afterwards. An empty file
// is a success with empty content.
QByteArray readAll(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + path;
        return {};
    }
    return file.readAll();
}

// Runs one command line; the answer is "ok", "quit", or "error: ..." / help.
QString command(quentafake::QuentaFake& fake, const QString& text)
{
    using quentafake::Fault;
    // Words are split at spaces with no quoting, so a path containing a space counts as two words
    // and the command then fails its size test.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    const QString verb = words[0].toLower();
    QString error;
    if (verb == QLatin1String("quit"))
        return verb;
    if (verb == QLatin1String("fault") && words.size() == 3) {
        // The keys are lower case because the mode is lowered before the lookup; action words keep
        // their case.
        const QHash<QString, Fault> faults{{"none", Fault::None},       {"500", Fault::Code500},
                                           {"nocode", Fault::NoCode},   {"notjson", Fault::NotJson},
                                           {"wrongtypes", Fault::WrongTypes}, {"slow", Fault::Slow},
                                           {"drop", Fault::Drop},       {"trickle", Fault::Trickle},
                                           {"tricklebody", Fault::TrickleBody},
                                           {"silence", Fault::Silence}, {"oversize", Fault::Oversize},
                                           {"oversizestream", Fault::OversizeStream}};
        const QString mode = words[2].toLower();
        if (!faults.contains(mode))
            return QStringLiteral("error: unknown fault ") + mode;
        // "*" becomes the empty action, which setFault applies to every request. "fault * none"
        // clears all faults instead, including those set for single actions.
        const QString action = words[1] == QLatin1String("*") ? QString() : words[1];
        if (action.isEmpty() && faults.value(mode) == Fault::None)
            fake.clearFaults();
        else
            fake.setFault(action, faults.value(mode));
    } else if (verb == QLatin1String("slow") && words.size() == 2) {
        fake.setSlowDelay(std::chrono::milliseconds(words[1].toInt()));
    } else if (verb == QLatin1String("trickle") && words.size() == 2) {
        fake.setTrickleInterval(std::chrono::milliseconds(words[1].toInt()));
    } else if (verb == QLatin1String("oversize") && (words.size() == 2 || words.size() == 4)) {
        bool ok = false;
        const qint64 bytes = words[1].toLongLong(&ok);
        // toLongLong yields 0 for text that is no number. Zero and negative lengths are refused as
        // well.
        if (!ok || bytes <= 0)
            return QStringLiteral("error: not a length: ") + words[1];
        // The piece size and pause come as a pair, hence two or four words but not three. A piece
        // is raised to at least 1 byte, so "oversize 100 0 5" sends pieces of 1 byte with 5 ms
        // between them.
        if (words.size() == 4)
            fake.setOversize(bytes, std::max(1LL, words[2].toLongLong()), std::chrono::milliseconds(words[3].toInt()));
        else
            fake.setOversize(bytes);
    } else if (verb == QLatin1String("answer") && words.size() == 3) {
        const QByteArray json = readAll(words[2], &error);
        if (!error.isEmpty())
            return QStringLiteral("error: ") + error;
        fake.setAnswer(words[1], json);
    } else if (verb == QLatin1String("file") && (words.size() == 3 || words.size() == 4)) {
        const QByteArray content = readAll(words[2], &error);
        if (!error.isEmpty())
            return QStringLiteral("error: ") + error;
        // value(3) is an empty string when the word is missing, so authentication stays on unless
        // the fourth word is exactly "open".
        fake.setFile(words[1], content, words.value(3) != QLatin1String("open"));
    } else if (verb == QLatin1String("manifest") && words.size() == 2) {
        const QByteArray body = readAll(words[1], &error);
        if (!error.isEmpty())
            return QStringLiteral("error: ") + error;
        fake.setSignedManifest(body);
    } else if (verb == QLatin1String("listen") && words.size() == 2) {
        // Every word other than "off" resumes listening.
        if (words[1] == QLatin1String("off"))
            fake.stopListening();
        else if (!fake.resumeListening())
            return QStringLiteral("error: cannot listen on port %1 again").arg(fake.port());
    } else if (verb == QLatin1String("requests") && words.size() == 1) {
        // Nothing to do: the requests so far are listed before the answer.
    } else {
        return QString::fromLatin1(Help);
    }
    return QStringLiteral("ok");
}

} // namespace

// Sets up the fake completely before starting it, so the first client already meets the final
// answers. The application object comes first because the timer and the input notifier need its
// event loop; both are declared after the fake and so are destroyed before it.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quenta-fake"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fake Quenta web service on 127.0.0.1"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    QCommandLineOption caOption(QStringLiteral("ca-out"), QStringLiteral("Where to write the CA certificate."),
                                QStringLiteral("FILE"), QStringLiteral("quenta-fake-ca.pem"));
    QCommandLineOption latencyOption(QStringLiteral("latency"), QStringLiteral("Delay of every answer in ms."),
                                     QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOptions({portOption, caOption, latencyOption});
    parser.process(app);

    quentafake::QuentaFake::Options options;
    // The secrets are Base64 text fixed at build time. An empty signing secret only brings a
    // warning, as the service can still run.
    options.secret = QByteArray::fromBase64(QByteArrayLiteral(QUENTA_FAKE_SECRET_B64));
    options.updateUser = QString::fromUtf8(QByteArray::fromBase64(QUENTA_FAKE_UPDATE_USER_B64));
    options.updatePassword = QString::fromUtf8(QByteArray::fromBase64(QUENTA_FAKE_UPDATE_PASSWORD_B64));
    options.port = quint16(parser.value(portOption).toUInt());
    if (options.secret.isEmpty())
        std::fprintf(stderr, "quenta-fake: built without the development secrets; every signed request will fail its check\n");
    quentafake::QuentaFake fake(options);
    fake.setLatency(std::chrono::milliseconds(parser.value(latencyOption).toInt()));
    fake.checkReports();
    // The key is set before the manifest that is signed with it.
    fake.setUpdateSigningKey(QByteArray::fromBase64(QUENTA_FAKE_UPDATE_SIGNING_KEY_B64));
    // Until a test offers a version, the update information lists none.
    fake.setSignedManifest("[]\n");
    fake.serveSampleLibrary(QByteArray::fromBase64(QUENTA_FAKE_CONTENT_KEY_B64),
                            QByteArray::fromBase64(QUENTA_FAKE_CONTENT_IV_B64));
    if (!fake.start()) {
        std::fprintf(stderr, "quenta-fake: cannot listen on port %s\n", qPrintable(parser.value(portOption)));
        return 1;
    }
    // Made absolute so that the printed setting also works from another folder.
    const QString caPath = QFileInfo(parser.value(caOption)).absoluteFilePath();
    if (!fake.writeCaFile(caPath)) {
        std::fprintf(stderr, "quenta-fake: cannot write %s\n", qPrintable(caPath));
        return 1;
    }
    // Printed only once the port is bound and the certificate is written, so whoever reads these
    // lines can connect at once.
    std::printf("quenta-fake listening on %s\n", qPrintable(fake.baseUrl()));
    std::printf("CA certificate: %s\n", qPrintable(caPath));
    std::printf("export VOREL_SERVICE_URL=%s\n", qPrintable(fake.baseUrl()));
    std::printf("export VOREL_EXTRA_CA_FILE=%s\n", qPrintable(caPath));
    // Output to a pipe is buffered in blocks; without the flush a script waiting for the URL would
    // see nothing.
    std::fflush(stdout);

    // Log requests as they arrive.
    qsizetype shown = 0;
    // "shown" is the index of the first request not yet printed. With 3 shown and 5 recorded,
    // entries 3 and 4 are printed and it becomes 5. This relies on the list only growing, so a
    // command that clears the requests would have to reset it too.
    const auto showRequests = [&] {
        const auto all = fake.requests();
        for (; shown < all.size(); ++shown) {
            const auto& r = all[shown];
            std::printf("%s %s%s\n", r.method.constData(), r.target.constData(),
                        r.problems.isEmpty() ? "" : qPrintable(QStringLiteral("  [%1]").arg(r.problems.join("; "))));
        }
        std::fflush(stdout);
    };
    // Requests are recorded on the server's thread, so this thread polls for them five times a
    // second and does all the printing itself.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, showRequests);
    poll.start(200);

    // Commands on the input, one per line; the end of the input leaves the
    // service running.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Holds input that has no line end yet. If "listen o" arrives and then "ff\nrequests\n", the
    // loop runs "listen off" and "requests" and leaves it empty.
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At its end the input stays readable, so an enabled notifier would fire again and again.
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            // Trimming also removes the CR of a CR LF line end.
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const QString answer = command(fake, line);
            // Lines still pending after "quit" are not run.
            if (answer == QLatin1String("quit")) {
                QCoreApplication::quit();
                return;
            }
            showRequests(); // the requests that came before the answer are listed before it
            // A blank line gives an empty answer, and nothing is printed for it.
            if (!answer.isEmpty())
                std::printf("%s\n", qPrintable(answer));
            std::fflush(stdout);
        }
    });

    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    return app.exec();
}
