/*
 * Checks the HTTP client over TLS against a fake service that presents a freshly made certificate.
 * A test writes certificate and key to a temporary folder, starts the service with them and
 * chooses what the client trusts, through its options or the LUMETRA_CA_FILE variable. The folder
 * is declared first, so it outlives the service that was given its files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "util/http_client.hpp"

namespace http = lumetra::util::http;
using lumetra::testing::FakeResponse;
using lumetra::testing::FakeService;
using lumetra::testing::FakeTls;
using lumetra::testing::TempDir;

namespace {

// A self-signed certificate (which is its own CA) for one subject alternative name.
FakeTls make_certificate(const std::filesystem::path& dir, const std::string& alt_name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The version field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting a minute in the past avoids a certificate that is not valid yet.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("lumetra test"), -1, -1, 0);
  // Issuer equals subject, as self-signing requires. The name still belongs to the certificate and
  // is not freed here.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, alt_name},
                            std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    // The certificate takes a copy, so the extension is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last, because the signature covers all fields set above.
  X509_sign(cert, key, EVP_sha256());

  FakeTls files{(dir / "cert.pem").string(), (dir / "key.pem").string()};
  FILE* f = std::fopen(files.cert_file.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(files.key_file.c_str(), "w");
  // Without a cipher the key is written unencrypted, so no password is needed to load it.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied because setenv may invalidate the pointer; staying empty records that the variable
    // was unset.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the object, as a literal does.
  const char* name_;
  std::optional<std::string> old_;
};

http::Options with_ca(const std::string& ca_file) {
  http::Options o;
  o.timeout_s = 5;
  o.ca_file = ca_file;
  return o;
}

}  // namespace

TEST(HttpTls, CertificateIsVerified) {
  TempDir dir;
  const auto tls = make_certificate(dir.path(), "IP:127.0.0.1");
  FakeService fake(tls);
  fake.on("GET", "/secret", FakeResponse::text("over tls"));
  ASSERT_EQ(fake.url().rfind("https://", 0), 0u);

  // Blanks a CA file set outside the test, which could change the result.
  ScopedEnv no_override("LUMETRA_CA_FILE", "");
  auto untrusted = http::get(fake.url() + "/secret", with_ca(""));
  EXPECT_FALSE(untrusted.ok);
  // The handshake fails before any HTTP answer, hence no status.
  EXPECT_EQ(untrusted.status, 0);
  EXPECT_THAT(untrusted.error, ::testing::HasSubstr("certificate"));
  EXPECT_EQ(untrusted.body, "");

  auto trusted = http::get(fake.url() + "/secret", with_ca(tls.cert_file));
  EXPECT_TRUE(trusted.ok) << trusted.error;
  EXPECT_EQ(trusted.body, "over tls");
}

TEST(HttpTls, CaFileCanComeFromTheEnvironment) {
  TempDir dir;
  const auto tls = make_certificate(dir.path(), "IP:127.0.0.1");
  FakeService fake(tls);
  fake.on("GET", "/", FakeResponse::text("hello"));
  // The options name no CA file, so trust can come only from here.
  ScopedEnv env("LUMETRA_CA_FILE", tls.cert_file);
  auto r = http::get(fake.url() + "/", with_ca(""));
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body, "hello");
}

TEST(HttpTls, CertificateForAnotherHostIsRefused) {
  TempDir dir;
  const auto tls = make_certificate(dir.path(), "DNS:other.example");
  FakeService fake(tls);
  fake.on("GET", "/", FakeResponse::text("hello"));
  // The certificate itself is trusted here, so only its name can cause the refusal.
  auto r = http::get(fake.url() + "/", with_ca(tls.cert_file));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "");
  EXPECT_NE(r.error, "");
  EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpTls, DownloadOverTls) {
  TempDir dir;
  const auto tls = make_certificate(dir.path(), "IP:127.0.0.1");
  FakeService fake(tls);
  fake.on("GET", "/f.bin", FakeResponse::bytes(std::string(3000, 'q')));
  auto target = dir.path() / "dl" / "f.bin";
  auto r = http::download(fake.url() + "/f.bin", target, {}, with_ca(tls.cert_file), 1024);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(lumetra::testing::read_file(target), std::string(3000, 'q'));
}
