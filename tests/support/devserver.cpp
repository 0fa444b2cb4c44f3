/*
 * Starts the development server script as a child Python process and reads its standard output
 * until it prints "ready", recording each announced listener port. The child's standard input is a
 * pipe whose write end the parent holds for the server's whole life. Control sends a JSON POST to
 * "/_ctl/<role>/<command>" with libcurl and returns the body, throwing on any transport error or
 * non-200 status. The destructor closes the stdin pipe, sends SIGTERM and waits for the child to
 * exit.
 */
#include "devserver.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace testsupport {

DevServer::DevServer(const std::string& root, const std::string& listeners) {
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps the parent's copies of the pipe ends out of the child. The dup2 actions give
  // the child fresh descriptors 0 and 1, which do not carry that flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::string script = std::string(QUOR_SOURCE_DIR) + "/tools/devserver/devserver.py";
  std::vector<std::string> args = {QUOR_PYTHON, "-u", script, "--root", root, "--listeners", listeners,
                                   "--stdin-lifeline"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawnp looks QUOR_PYTHON up on PATH and returns an error number instead of setting
  // errno.
  int rc = posix_spawnp(&pid_, QUOR_PYTHON, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends. Without closing out_pipe[1], fgets would never see end of
  // file if the child exited before printing "ready", and the loop would block.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error("cannot start the development server");
  }
  stdin_fd_ = in_pipe[1];

  FILE* out = fdopen(out_pipe[0], "r");
  char line[256];
  // A line such as "listening main 8123" stores port 8123 under "main". Reading stops at "ready"
  // or at end of file.
  while (fgets(line, sizeof line, out)) {
    std::istringstream words(line);
    std::string word, name;
    int port = 0;
    words >> word;
    if (word == "ready") break;
    if (word == "listening" && (words >> name >> port)) ports_[name] = port;
  }
  fclose(out);
  // If no listener was announced before "ready" or end of file, construction fails.
  if (ports_.empty()) throw std::runtime_error("development server did not start");
}

DevServer::~DevServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    // waitpid reaps the child after SIGTERM, so no zombie process is left behind.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// at() throws std::out_of_range for a listener the server never announced.
int DevServer::Port(const std::string& listener) const { return ports_.at(listener); }

std::string DevServer::Url(const std::string& listener) const {
  return "http://127.0.0.1:" + std::to_string(Port(listener));
}

// Returning size * n tells libcurl that every byte was taken; any other count would abort the
// transfer.
static size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string DevServer::Control(const std::string& role, const std::string& command, const std::string& json) const {
  std::string url = Url() + "/_ctl/" + role + "/" + command, answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  // Each control call may take at most 10 seconds in total.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status stays 0 when no response arrived, which also counts as a failure below.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status != 200) throw std::runtime_error("control " + role + "/" + command + " failed: " + answer);
  return answer;
}

}  // namespace testsupport
