#include "TestSupport.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <QElapsedTimer>
#include <QThread>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace duvo::test {

namespace {

// No test touches the real home folder: the process gets a fresh one before any test runs,
// and the event log, the secret files and the identity all land there.
struct PrivateHome {
    std::filesystem::path path;
    PrivateHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "duvo-test-home.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a home folder for the tests");
        path = pattern;
        setenv("HOME", path.c_str(), 1);
    }
    ~PrivateHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
const PrivateHome privateHome;

}  // namespace

const std::filesystem::path& home() { return privateHome.path; }

QCoreApplication& application() {
    if (auto* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "DuvoPlatformTests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: services and their threads may still post to it while the process ends.
    auto* instance = new QCoreApplication(argc, argv);
    // The tests' own settings domain, apart from the program's.
    QCoreApplication::setOrganizationName("DuvoTests");
    QCoreApplication::setApplicationName("DuvoPlatformTests");
    return *instance;
}

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    application();
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Events from other threads arrive on their own time; a short nap keeps the wait
        // from taking a whole core from them.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void runFor(std::chrono::milliseconds time) {
    runUntil([] { return false; }, time);
}

namespace {

std::string pem(const std::function<int(BIO*)>& write) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (write(bio) != 1) throw std::runtime_error("PEM writing failed");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TestCertificate TestCertificate::make(const std::filesystem::path& folder, const std::string& commonName) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());

    const std::string certificatePem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
    const std::string keyPem = pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    X509_free(certificate);
    EVP_PKEY_free(key);

    TestCertificate made;
    made.certificateFile = folder / "certificate.pem";
    made.keyFile = folder / "key.pem";
    writeFile(made.certificateFile, certificatePem);
    writeFile(made.keyFile, keyPem);
    made.certificate = QSslCertificate(QByteArray::fromStdString(certificatePem), QSsl::Pem);
    made.key = QSslKey(QByteArray::fromStdString(keyPem), QSsl::Ec, QSsl::Pem);
    if (made.certificate.isNull() || made.key.isNull()) throw std::runtime_error("test certificate unreadable");
    return made;
}

QSslConfiguration TestCertificate::serverConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

TestListener::TestListener(QSslConfiguration configuration) : configuration_(std::move(configuration)) {
    application();
    if (!listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen on 127.0.0.1");
}

void TestListener::incomingConnection(qintptr descriptor) {
    if (onDescriptor) {
        onDescriptor(descriptor);
        return;
    }
    auto socket = std::make_unique<QSslSocket>();
    if (!socket->setSocketDescriptor(descriptor)) return;
    socket->setSslConfiguration(configuration_);
    if (onAccepted) onAccepted(std::move(socket));
}

void connectWithOlderTls(QSslSocket& client, quint16 port) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.setSslConfiguration(tls);
    client.connectToHostEncrypted("127.0.0.1", port);
}

std::string helperPath(const std::string& name) { return std::string(DUVO_TEST_HELPERS) + "/" + name; }

std::vector<std::string> fileLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> eventLogLines() {
    EventLog::flush();
    if (!EventLog::file()) return {};
    return fileLines(*EventLog::file());
}

namespace {

// The platform tests open X windows, play sound and advertise over mDNS: on a person's
// desktop that would be their screen, their speakers and their network. They run only inside
// scripts/test-env, known by the network namespace it names in the environment (a variable
// copied into another shell names a namespace that shell is not in) holding nothing but lo.
bool insideTestEnvironment() {
    const char* named = std::getenv("DUVO_TEST_ENV_NETWORK");
    if (!named) return false;
    std::error_code error;
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/ns/net", error);
    if (error || own.string() != named) return false;

    // Two header lines, then one "name: counters…" line per interface.
    std::ifstream interfaces("/proc/self/net/dev");
    std::string line;
    int headerLines = 2;
    bool loopbackSeen = false;
    while (std::getline(interfaces, line)) {
        if (headerLines > 0) {
            --headerLines;
            continue;
        }
        const auto nameStart = line.find_first_not_of(' ');
        const auto colon = line.find(':');
        if (nameStart == std::string::npos || colon == std::string::npos) return false;
        if (line.substr(nameStart, colon - nameStart) != "lo") return false;
        loopbackSeen = true;
    }
    return loopbackSeen;
}

}  // namespace

// The tests' process has one Qt application on the main thread, as the program has: the
// services post their main-thread callbacks to its event loop. It is made before the first
// test, so every test finds the same application and the same private home folder.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override { application(); }
};

void runCurrentTestAgainIn(const std::string& testEnv, const std::string& server) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = "DUVO_TEST_ENV_X='" + server + "' '" + testEnv + "' '" + self + "' '--gtest_filter=" +
                                test->test_suite_name() + "." + test->name() + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
}

int runInsideTestEnvironment(int argc, char** argv, const char* what) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new QtApplication);
    // Listing touches nothing, and ctest lists the tests wherever it runs.
    if (!GTEST_FLAG_GET(list_tests) && !insideTestEnvironment()) {
        std::fprintf(stderr,
                     "%s: run them with scripts/test-env, e.g.\n"
                     "  scripts/test-env %s\n"
                     "  scripts/test-env ctest --test-dir <build folder>\n",
                     what, argv[0]);
        return 1;
    }
    return RUN_ALL_TESTS();
}

}  // namespace duvo::test
