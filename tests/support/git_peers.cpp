/*
 * Sets up real Git servers on loopback, with the keys and credentials needed to reach them. Each
 * Start picks a port, writes its configuration into an existing work directory, launches the
 * daemon as a PeerProcess and waits until the port accepts connections, so a non-null result is
 * ready for use. The returned object owns the daemon, which is stopped when the object goes away
 * or when Start gives up waiting.
 */
#include "support/git_peers.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/process.h"

namespace quolm::testing {

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::string Git(const std::vector<std::string>& args, bool may_fail) {
  ProcessOptions o;
  // Shuts out the machine's system-wide Git configuration, and makes a request for credentials
  // fail at once where a terminal prompt could hang the test.
  o.env["GIT_CONFIG_NOSYSTEM"] = "1";
  o.env["GIT_TERMINAL_PROMPT"] = "0";
  auto r = RunProcess("/usr/bin/git", args, o);
  if (!may_fail) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    // EXPECT_EQ does not end the test, so the caller still gets whatever the command printed
    // before it failed.
    EXPECT_EQ(r.exit_code, 0) << "git" << joined << "\n" << r.err;
  }
  return r.out;
}

void InitBareRepo(const std::string& path) { Git({"init", "-q", "--bare", path}); }

std::unique_ptr<GitHttpServer> GitHttpServer::Start(const std::string& work,
                                                    const std::string& repos,
                                                    const std::string& user,
                                                    const std::string& password) {
  auto server = std::unique_ptr<GitHttpServer>(new GitHttpServer());
  server->port_ = FreeLoopbackPort();
  WriteText(work + "/users", user + ":" + password + "\n");
  // The alias maps /git to the git-http-backend program, and the empty cgi.assign entry runs that
  // file itself as CGI. A request for /git/NAME thus reaches the backend with /NAME as its path
  // info, looked up below GIT_PROJECT_ROOT. GIT_HTTP_EXPORT_ALL spares each repository the
  // git-daemon-export-ok marker file. By default the backend accepts pushes just from
  // authenticated clients, so dropping auth.require would also break pushing.
  WriteText(work + "/lighttpd.conf",
            "server.document-root = \"" + work +
                "\"\n"
                "server.bind = \"127.0.0.1\"\n"
                "server.port = " +
                std::to_string(server->port_) +
                "\n"
                "server.errorlog = \"" +
                work +
                "/lighttpd-error.log\"\n"
                "server.modules = (\"mod_alias\", \"mod_setenv\", \"mod_auth\", \"mod_authn_file\","
                " \"mod_cgi\")\n"
                "alias.url = (\"/git\" => \"/usr/lib/git-core/git-http-backend\")\n"
                "$HTTP[\"url\"] =~ \"^/git\" {\n"
                "  cgi.assign = (\"\" => \"\")\n"
                "  setenv.add-environment = (\"GIT_PROJECT_ROOT\" => \"" +
                repos +
                "\","
                " \"GIT_HTTP_EXPORT_ALL\" => \"\")\n"
                "  auth.backend = \"plain\"\n"
                "  auth.backend.plain.userfile = \"" +
                work +
                "/users\"\n"
                "  auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"git\","
                " \"require\" => \"valid-user\"))\n"
                "}\n");
  // -D keeps lighttpd in the foreground. If it detached, the process held here would end at once
  // and its destructor could not stop the server.
  server->process_ = PeerProcess::Start("/usr/sbin/lighttpd", {"-D", "-f", work + "/lighttpd.conf"},
                                        work + "/lighttpd.log");
  if (!server->process_) return nullptr;
  if (!WaitForPort(server->port_, 10000)) {
    ADD_FAILURE() << "lighttpd did not start: " << ReadFileOrDie(work + "/lighttpd.log");
    return nullptr;
  }
  return server;
}

std::string GitHttpServer::Url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/git/" + name;
}

std::string MakeSshKey(const std::string& path, const std::string& type,
                       const std::string& passphrase) {
  // The key comment must stay free of spaces, because SshServer::Start cuts it off at the last
  // space of the public key line.
  std::vector<std::string> args{"-q", "-t", type, "-N", passphrase, "-C", "quolm-test", "-f", path};
  if (type == "rsa") args.insert(args.end(), {"-b", "2048", "-m", "PEM"});
  auto r = RunProcess("/usr/bin/ssh-keygen", args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return Trimmed(ReadFileOrDie(path + ".pub"));
}

std::unique_ptr<SshServer> SshServer::Start(const std::string& work,
                                            const std::string& authorized_key) {
  auto server = std::unique_ptr<SshServer>(new SshServer());
  server->port_ = FreeLoopbackPort();
  struct passwd* pw = ::getpwuid(::getuid());
  // A container may run under a uid that has no passwd entry, in which case getpwuid returns null.
  server->user_ = pw != nullptr ? pw->pw_name : "root";
  std::string host_key = work + "/ssh_host_ed25519_key";
  std::string host_pub = MakeSshKey(host_key, "ed25519", "");
  std::string type_and_key = host_pub.substr(0, host_pub.rfind(' '));
  server->known_hosts_ = "[127.0.0.1]:" + std::to_string(server->port_) + " " + type_and_key;
  WriteText(work + "/authorized_keys", authorized_key + "\n");
  // Public key login is the one method left on, so a wrong key fails without a password prompt.
  // prohibit-password still lets root in by key, for tests that run as root. StrictModes is off
  // because sshd would otherwise reject the key file over the ownership or mode of the directories
  // above it.
  WriteText(work + "/sshd_config", "Port " + std::to_string(server->port_) +
                                       "\n"
                                       "ListenAddress 127.0.0.1\n"
                                       "HostKey " +
                                       host_key +
                                       "\n"
                                       "PidFile " +
                                       work +
                                       "/sshd.pid\n"
                                       "AuthorizedKeysFile " +
                                       work +
                                       "/authorized_keys\n"
                                       "StrictModes no\n"
                                       "UsePAM no\n"
                                       "PasswordAuthentication no\n"
                                       "KbdInteractiveAuthentication no\n"
                                       "PubkeyAuthentication yes\n"
                                       "PermitRootLogin prohibit-password\n"
                                       "LogLevel VERBOSE\n");
  // sshd started by root insists on its privilege separation directory, which Debian's
  // service unit creates at boot; a container without that unit lacks it.
  if (::getuid() == 0) ::mkdir("/run/sshd", 0755);
  // sshd must be started by its absolute path, since it executes itself again for connections. -D
  // keeps it in the foreground as the process held here, and -e sends its log to standard error
  // and so into sshd.log.
  server->process_ = PeerProcess::Start("/usr/sbin/sshd", {"-D", "-e", "-f", work + "/sshd_config"},
                                        work + "/sshd.log");
  if (!server->process_) return nullptr;
  if (!WaitForPort(server->port_, 10000)) {
    ADD_FAILURE() << "sshd did not start: " << ReadFileOrDie(work + "/sshd.log");
    return nullptr;
  }
  return server;
}

std::string SshServer::Url(const std::string& path) const {
  // The path is appended as it stands, so it must begin with a slash to end the port number.
  return "ssh://" + user_ + "@127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace quolm::testing
