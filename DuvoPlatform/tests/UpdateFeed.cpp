/*
 * Builds what an update check needs, all in memory: a throwaway certificate authority, an HTTPS
 * server on the loopback address, tar archives, property lists, Ed25519 signatures and feed text.
 * Certificates are made with OpenSSL and handed to Qt as PEM; the server takes its certificate and
 * key from authority(), whose first call also adds the CA to the default TLS configuration. The
 * server looks up files at the moment of each request, so tests may swap them between checks. It
 * answers from the event loop of the thread that made it, so that loop must run for a reply to
 * arrive.
 */
#include "UpdateFeed.h"

#include "DuvoKit/Core/Bytes.h"
#include "TestSupport.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace duvo::test {
namespace {

// The pointer from BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into
// the QByteArray before the BIO is freed.
QByteArray pemOf(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray out(data, size);
    BIO_free(bio);
    return out;
}

// With no cipher and no passphrase the key is written unencrypted, so QSslKey can read it back
// without one.
QByteArray pemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray out(data, size);
    BIO_free(bio);
    return out;
}

// Returns void because ASSERT_NE leaves the function with a plain return. X509_add_ext stores its
// own copy, so the extension made here is still freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_NE(extension, nullptr);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Without an issuer the result is a self-signed CA; with one it is a server certificate signed by
// issuerKey. The caller owns the returned certificate and frees it.
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    X509* certificate = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Valid from an hour ago to a day ahead, so small clock differences do not matter.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer ? issuer : certificate));
    X509* signer = issuer ? issuer : certificate;
    if (!issuer) {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate, signer, NID_basic_constraints, "CA:FALSE");
        // Clients connect by address, so the address must be listed as an IP entry for the host
        // check to pass.
        addExtension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1");
        addExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
    }
    // "hash" is computed from the public key, so the key must already be set.
    addExtension(certificate, signer, NID_subject_key_identifier, "hash");
    // The signature covers every field set above, so signing comes last.
    X509_sign(certificate, issuerKey ? issuerKey : key, EVP_sha256());
    return certificate;
}


}  // namespace

// Qt parses its own objects from the PEM text, so all four OpenSSL objects can be freed at the
// end.
TestAuthority::TestAuthority() {
    EVP_PKEY* caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* caCertificate = makeCertificate(caKey, "Duvo Test CA", nullptr, nullptr, 1);
    X509* serverCertificate = makeCertificate(key, "127.0.0.1", caCertificate, caKey, 2);
    ca = QSslCertificate(pemOf(caCertificate));
    server = QSslCertificate(pemOf(serverCertificate));
    serverKey = QSslKey(pemOf(key), QSsl::Ec);
    X509_free(serverCertificate);
    X509_free(caCertificate);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
}

const TestAuthority& authority() {
    // A static local runs its initialiser once, so every caller shares one CA and it joins the
    // default roots a single time.
    static const TestAuthority instance = [] {
        test::application();
        TestAuthority made;
        // The updater trusts what the process trusts: the test CA joins the default roots.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(made.ca);
        QSslConfiguration::setDefaultConfiguration(configuration);
        return made;
    }();
    return instance;
}

HttpsServer::HttpsServer() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(authority().server);
    configuration.setPrivateKey(authority().serverKey);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(configuration);
    // One signal may stand for several connections, so the queue is emptied each time.
    QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, &server_, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
    });
    // Port 0 lets the system pick a free port; url() reads the chosen one back, so it is
    // meaningful only after this call.
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
}

void HttpsServer::serve(QTcpSocket* socket) {
    // The buffer is shared with the handler below and lives as long as that connection, because a
    // request may arrive in several pieces.
    auto request = std::make_shared<QByteArray>();
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, request] {
        request->append(socket->readAll());
        // The blank line ends the request headers; until it has arrived, wait for more data.
        if (!request->contains("\r\n\r\n")) return;
        // The path is the second word of the first line: "GET /appcast.xml HTTP/1.1" gives
        // "/appcast.xml".
        const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
        const std::string path = line.size() > 1 ? line[1].toStdString() : "";
        // Counted before the lookup, so requests answered with 404 count too.
        ++requests[path];
        const auto file = files.find(path);
        QByteArray response;
        if (file == files.end()) {
            response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            response = "HTTP/1.1 200 OK\r\n";
            if (announceSize) response += "Content-Length: " + QByteArray::number(file->second.size()) + "\r\n";
            response += "Connection: close\r\n\r\n" + file->second;
        }
        socket->write(response);
        // Closes only after the pending bytes are written. Without an announced size, this close
        // is what marks the end of the body.
        socket->disconnectFromHost();
    });
}

// Each entry is a 512-byte header followed by its content padded to whole blocks. Numbers are
// octal text: mode 0644 is written as "0000644".
std::string tar(const std::vector<TarEntry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        char header[512] = {};
        std::snprintf(header, 100, "%s", entry.name.c_str());
        std::snprintf(header + 100, 8, "%07o", entry.mode);
        std::snprintf(header + 108, 8, "%07o", 0);
        std::snprintf(header + 116, 8, "%07o", 0);
        std::snprintf(header + 124, 12, "%011o", static_cast<unsigned>(entry.content.size()));
        std::snprintf(header + 136, 12, "%011o", 0);
        // The checksum is defined over the header with its own field filled with spaces, so it is
        // blanked here and written only after the sum is taken.
        std::memset(header + 148, ' ', 8);
        header[156] = entry.type;
        std::snprintf(header + 157, 100, "%s", entry.link.c_str());
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        std::snprintf(header + 148, 8, "%06o", sum);
        out.append(header, 512);
        out += entry.content;
        // Pads to the next block: 600 bytes get 424 zeros, while 512 bytes get none thanks to the
        // outer remainder.
        out.append((512 - entry.content.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of the archive.
    out.append(1024, '\0');
    return out;
}

std::string infoPlist(const std::map<std::string, std::string>& values) {
    plist_t root = plist_new_dict();
    // The dictionary takes over each string node, so freeing the root frees them all.
    for (const auto& [key, value] : values) plist_dict_set_item(root, key.c_str(), plist_new_string(value.c_str()));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    std::string out(xml, length);
    plist_to_xml_free(xml);
    plist_free(root);
    return out;
}

std::string SigningKey::publicText() const {
    Bytes raw(32);
    size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length);
    return Base64::encode(raw);
}

std::string SigningKey::sign(const std::string& data) const {
    Bytes signature(64);
    size_t length = signature.size();
    CHandle<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    // Ed25519 hashes internally, so no digest is named and the data is signed in one call rather
    // than in updates.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(data.data()),
                   data.size());
    return Base64::encode(signature);
}

// Values go in unescaped, so callers pass text without XML markup characters. The length stays 1
// whatever the archive's size.
std::string appcast(const std::string& build, const std::string& display, const std::string& url,
                    const std::string& signature) {
    return "<?xml version=\"1.0\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>Duvo</title><item><title>Duvo " + display + "</title>"
           "<sparkle:version>" + build + "</sparkle:version>"
           "<sparkle:shortVersionString>" + display + "</sparkle:shortVersionString>"
           "<enclosure url=\"" + url + "\" sparkle:edSignature=\"" + signature +
           "\" length=\"1\" type=\"application/octet-stream\"/></item></channel></rss>";
}

}  // namespace duvo::test
