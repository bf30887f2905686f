#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Runs one of the python stand-in storage endpoints of the API tests on a free loopback
// port for the life of the object. `port()` is 0 when it could not be started (no
// /usr/bin/python3 or botocore), which the tests report as a failure.
class StandInProcess {
 public:
  StandInProcess(const std::string& script, std::vector<std::string> args) {
    const auto path = std::filesystem::path(TALLIROW_TEST_STANDINS_DIR) / script;
    std::vector<std::string> argv_s = {"/usr/bin/python3", path.string(), "--port", "0"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // The stand-in prints its port as the first line.
    FILE* out = ::fdopen(fds[0], "r");
    char line[32] = {};
    if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) port_ = std::atoi(line);
    if (out != nullptr) std::fclose(out);
  }

  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  ~StandInProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A fresh RSA key pair for a test service account, as PEM texts.
struct TestKeyPair {
  std::string private_pem;
  std::string public_pem;
};

inline TestKeyPair MakeTestKeyPair() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  auto pem = [&key](bool is_private) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (is_private) {
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    } else {
      PEM_write_bio_PUBKEY(bio.get(), key.get());
    }
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
  };
  return {pem(true), pem(false)};
}

// A service-account key file in Google's format.
inline void WriteKeyFile(const std::filesystem::path& path, const std::string& client_email,
                         const std::string& private_pem, const std::string& token_uri) {
  std::string escaped;
  for (char c : private_pem) escaped += (c == '\n') ? std::string("\\n") : std::string(1, c);
  std::ofstream(path) << R"({"type": "service_account", "project_id": "tallirow-test", )"
                      << R"("private_key": ")" << escaped << R"(", "client_email": ")"
                      << client_email << R"(", "token_uri": ")" << token_uri << "\"}";
}

inline void WriteTextFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tallirow-upload-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
