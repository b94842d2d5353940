#pragma once
// A stand-in for the Quenta web service on 127.0.0.1, for tests and demos.
//
// It speaks HTTPS with a certificate made for the run (signed by a throw-away
// authority whose certificate it hands out), checks each service request's
// method, path and signing lines, records every request, answers each action
// with the service's JSON and serves plain files (the update information,
// firmware, see FakeFiles.h) behind basic authentication, and can check the
// reports it receives. Fault modes make it misbehave on purpose. The server runs on a thread of its own, so a test's main thread
// only ever sees the client side.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QThread;
class QTemporaryDir;

namespace quentafake {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;                             // as sent, query included
    QByteArray path;                               // without the query
    QList<QByteArray> headerLines;                 // raw lines, in order
    QList<QPair<QByteArray, QByteArray>> headers;  // name and value of lines with a colon
    QByteArray body;
    QString action;       // the action word of a service request, else empty
    QStringList problems; // failed checks; empty for a well-formed, correctly signed request

    // First value of the named header (case ignored); empty when missing.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The lines the program added itself, in order: every line but the ones
    // libcurl writes on its own (Host, Accept, Content-Length, ...).
    QList<QByteArray> ownHeaderLines() const;
};

enum class Fault {
    None,
    Code500,    // "code" 500 with a message
    NoCode,     // an answer without "code"
    NotJson,    // a body that is not JSON
    WrongTypes, // "data" (and the action's own keys) of the wrong JSON types
    Slow,       // the answer comes after the slow delay
    Drop,       // the connection is closed without an answer
    Trickle,    // the answer goes out one byte per trickle interval
    TrickleBody, // the head at once, then the body one byte per trickle interval
    Silence,    // the request is taken and never answered; the connection stays open
    Oversize,   // a valid answer of the oversize length, announced in advance
    OversizeStream, // the same without an announced length, in pieces with pauses
};

// How a served update packet is spoiled on purpose.
enum class ManifestFault {
    None,
    LowerCaseMarker,  // "vude " instead of "VUDE "
    BadSignature,     // the signature is over other bytes
    TextBeforeMarker, // a line of text in front of "VUDE "
    CrLfBody,         // signed with LF line ends, sent with CR LF
    NoLineBreak,      // the signature line alone
    Empty,            // an empty answer
};

class QuentaFake {
public:
    struct Options {
        QByteArray secret;         // the request-signing secret (bytes)
        QString updateUser;        // basic authentication of served files
        QString updatePassword;
        bool untrustedCertificate = false; // serve a certificate that caFile() does not vouch for
        quint16 port = 0;          // 0: any free port
    };

    // Library content in the shape of the "program_library" answer.
    // serveSampleLibrary answers "program_library" with sampleLibrary(), its
    // frequency lists enciphered under the AES-256 key (32 bytes) and IV (16).
    struct LibraryProgram {
        qint64 id = 0;
        qint64 groupId = 0;
        QString name;
        QByteArray frequencies; // plaintext: hertz in decimal, joined by ","
    };
    struct LibraryContent {
        QList<QPair<qint64, QString>> categories; // id, name
        QList<LibraryProgram> programs;
    };
    // Two categories with two programs each.
    static LibraryContent sampleLibrary();
    // The answer: "group_program" and "program" lists, each program with
    // "des", "dwell" 40 and its list enciphered (AES-256-CBC, PKCS#7, Base64).
    static QByteArray libraryAnswer(const LibraryContent& content, const QByteArray& key, const QByteArray& iv);
    // One frequency list as the service sends it; empty when key or IV do
    // not fit.
    static QByteArray encipherFrequencies(const QByteArray& plain, const QByteArray& key, const QByteArray& iv);
    // The "check_program_library" answer announcing a library version.
    static QByteArray libraryVersionAnswer(qint64 version, const QString& description, const QList<qint64>& programs,
                                           bool isLive = true, bool isLiveForBeta = false);

    static constexpr const char* kUpdateInformationPath = "/json/vorel_Updates/UpdateInformation.json";

    explicit QuentaFake(Options options);
    ~QuentaFake();
    QuentaFake(const QuentaFake&) = delete;
    QuentaFake& operator=(const QuentaFake&) = delete;

    // Starts listening; false when the port cannot be bound.
    bool start();
    // Stops taking connections and drops the open ones, as a service that
    // goes down; then takes connections again on the same port (false when
    // the port cannot be bound again).
    void stopListening();
    bool resumeListening();
    bool isListening() const;
    quint16 port() const;
    QString baseUrl() const; // "https://127.0.0.1:<port>", no trailing slash
    // The authority's certificate, as PEM and as a file in a private folder.
    QByteArray caPem() const;
    QString caFile() const;
    bool writeCaFile(const QString& path) const;

    // Every answer waits this long (non-blocking for the server).
    void setLatency(std::chrono::milliseconds latency);
    // Holds every answer back (after its latency) until releaseAnswers(),
    // so a test sees what reaches the service while nothing is answered.
    void holdAnswers();
    void releaseAnswers();
    // Answers being held back.
    int heldAnswers() const;
    // Delay of the Slow fault.
    void setSlowDelay(std::chrono::milliseconds delay);
    // Time between two bytes of the Trickle fault (5 s unless set).
    void setTrickleInterval(std::chrono::milliseconds interval);
    // Bytes of answers sent so far by the Trickle fault.
    qint64 trickledBytes() const;
    // The answers of the Oversize and OversizeStream faults: their length
    // (8 MiB at first) and, for OversizeStream, the size of a piece and the
    // pause after each. The body is made as it is sent, never held whole,
    // and sending stops when the client goes away.
    void setOversize(qint64 bytes, qint64 piece = 16 * 1024,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(1));
    // Fault for one action; an empty action applies to every request.
    void setFault(const QString& action, Fault fault);
    void clearFaults();
    void serveSampleLibrary(const QByteArray& key, const QByteArray& iv);
    // Replaces the JSON answer of an action; "{{BASE}}" becomes the base URL.
    void setAnswer(const QString& action, const QByteArray& json);
    // Serves content at a path (any method). With authentication on, the
    // request needs the configured user name and password.
    void setFile(const QString& path, const QByteArray& content, bool needsAuth = true);
    // The same with a status and content type of its own (a 500 page, a
    // picture, notes).
    void setFile(const QString& path, const QByteArray& content, int status, const QByteArray& contentType,
                 bool needsAuth);
    // The private key (PEM) that signs served update packets.
    void setUpdateSigningKey(const QByteArray& pem) { mSigningKey = pem; }
    // Serves body as the update information: "VUDE " + the hex RSA/SHA-1
    // signature made with the signing key + LF + body, spoiled as asked.
    void setSignedManifest(const QByteArray& body, ManifestFault fault = ManifestFault::None, int status = 200);
    QByteArray updatePacket(const QByteArray& body, ManifestFault fault = ManifestFault::None) const;
    // RSA PKCS#1 v1.5 signature with SHA-1 over body; empty when the key
    // cannot be used.
    static QByteArray signManifest(const QByteArray& body, const QByteArray& privateKeyPem);
    // Answers requests of a path with "302 Found" and this Location;
    // "{{BASE}}" becomes the base URL, "{{HTTPBASE}}" the same with http.
    void setRedirect(const QString& path, const QString& location);
    // An extra check of one action's requests; its complaints join the
    // request's problems.
    void setRequestCheck(const QString& action, std::function<QStringList(const RecordedRequest&)> check);
    // Checks the four reports ("error_feedback" unzipped, with its JSON;
    // "add_run_counter", "add_favorites", "add_program_name") in the shapes
    // the service takes (checkReport in FakeFiles.h).
    void checkReports();

    QList<RecordedRequest> requests() const;
    // Requests of one action, in arrival order.
    QList<RecordedRequest> requests(const QString& action) const;
    void clearRequests();
    int connectionCount() const;

    // The default answer of an action ("{{BASE}}" not yet replaced).
    static QByteArray defaultAnswer(const QString& action);
    // The "check_firmware" answer when no test set one: firmware 2.1 is offered
    // to a device whose version is older (or unreadable), never to a newer one.
    static QByteArray firmwareCheckAnswer(const QByteArray& deviceVersion);
    static constexpr double kOfferedFirmware = 2.10;
    static QByteArray faultAnswer(Fault fault, const QString& action);
    // "secret_key" for a secret and a "times" text: lower-case hex MD5.
    static QByteArray signingKey(const QByteArray& secret, const QByteArray& times);

    struct State;

private:
    class Server;
    Options mOptions;
    std::shared_ptr<State> mState;
    std::unique_ptr<QThread> mThread;
    Server* mServer = nullptr;
    QByteArray mCaPem;
    QByteArray mSigningKey;
    std::unique_ptr<QTemporaryDir> mDir;
    quint16 mPort = 0;
};

} // namespace quentafake
