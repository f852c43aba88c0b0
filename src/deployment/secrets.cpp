/*
 * Finds the value behind a secret. A declaration maps the name an engine uses to a lookup key, and
 * ResolveSecret, called directly or through Session, hands that key and the session's runtime
 * values to one provider after another. The providers steer the search by their errors:
 * ErrSecretNotFound passes the key on, while a value or a different error ends it.
 */
#include "deployment/secrets.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/path.h"
#include "base/space.h"
#include "deployment/errors.h"

namespace quolm::deployment {

using base::Error;
using base::Result;

// White space is trimmed for the test only. A name stored as " token" is valid, but Get then finds
// it only when asked with the space.
Error Secret::Validate() const {
  if (base::TrimSpace(name).empty()) return ErrSecretMissingName();
  if (base::TrimSpace(key).empty()) return ErrSecretMissingKey();
  return Error();
}

Error Secrets::Validate() const {
  for (size_t i = 0; i < items.size(); ++i) {
    if (Error err = items[i].Validate()) {
      // The index counts from 0, so a bad second item is reported as "secret[1]".
      return Error::Wrap(err, "secret[" + std::to_string(i) + "]");
    }
  }
  return Error();
}

// Validate does not refuse duplicate names; the later ones are never returned from here.
Result<Secret> Secrets::Get(std::string_view name) const {
  for (const Secret& s : items) {
    if (s.name == name) return s;
  }
  return WithDetail(ErrSecretNotFound(), name);
}

Error Secrets::Require(const std::vector<std::string_view>& names) const {
  // The whole list is checked first, so a blank declaration fails the call even when it is not one
  // of the names asked for.
  if (Error err = Validate()) return err;
  for (std::string_view name : names) {
    if (auto s = Get(name); !s.ok()) return s.error();
  }
  return Error();
}

std::optional<std::string> SecretValue::Bytes() const {
  if (bytes_.empty()) return std::nullopt;
  return bytes_;
}

Result<SecretValue> SecretProviderBase::Resolve(const Context&, const SecretValues*,
                                                std::string_view) const {
  return WithDetail(ErrResolveSecretRequired(), name_);
}

Result<SecretValue> RuntimeSecretProvider::Resolve(const Context&, const SecretValues* values,
                                                   std::string_view key) const {
  if (values != nullptr) {
    if (auto it = values->find(key); it != values->end()) {
      // An empty value is reported as such and not as "not found", so that the search stops here
      // instead of quietly taking the key from a later provider.
      if (it->second.Empty()) return WithDetail(ErrSecretEmpty(), key);
      return it->second;
    }
  }
  return WithDetail(ErrSecretNotFound(), key);
}

Result<SecretValue> EnvSecretProvider::Resolve(const Context&, const SecretValues*,
                                               std::string_view key) const {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* value = std::getenv(std::string(key).c_str());
  if (value == nullptr) return WithDetail(ErrSecretNotFound(), key);
  if (*value == '\0') return WithDetail(ErrSecretEmpty(), key);
  return SecretValue(value);
}

namespace {

// An empty HOME counts as unset; the user's entry in the password database is tried next.
Result<std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::string(home);
  struct passwd pw;
  struct passwd* found = nullptr;
  // The strings that pw points to live in this buffer, so pw_dir is copied into a std::string
  // before returning. An entry too large for it makes getpwuid_r fail, which ends in the error
  // below.
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return Error::New("$HOME is not defined");
}

// The file path a key names: the home directory forms expanded, no other variables.
Result<std::string> ExpandSecretPath(std::string_view key) {
  // The slash is part of each prefix: "~/a" joins the home directory and "a", while "~", "~user/a"
  // and "$OTHER/a" match none and are refused below rather than taken as literal file names.
  for (std::string_view prefix : {"~/", "$HOME/", "${HOME}/"}) {
    if (key.substr(0, prefix.size()) == prefix) {
      auto home = HomeDir();
      if (!home.ok()) return Error::Wrap(home.error(), "resolve home directory");
      return base::JoinPath(*home, key.substr(prefix.size()));
    }
  }
  if (!key.empty() && (key[0] == '~' || key[0] == '$')) {
    return Error::New("unsupported file secret path expansion: " + std::string(key));
  }
  return std::string(key);
}

}  // namespace

Result<SecretValue> FileSecretProvider::Resolve(const Context&, const SecretValues*,
                                                std::string_view key) const {
  auto path = ExpandSecretPath(key);
  if (!path.ok()) return path.error();
  std::string file = *path;
  // With an empty base_dir_ a relative path stays as it is and depends on the working directory of
  // the process.
  if (!base::IsAbsPath(file) && !base_dir_.empty()) file = base::JoinPath(base_dir_, file);
  auto bytes = base::ReadRegularFile(base::FromSlash(file), kMaxSecretFileBytes);
  if (!bytes.ok()) {
    // Only a missing file lets the next provider try. Other read errors stop the search, so that a
    // broken secret file is not masked by a value from elsewhere.
    if (bytes.error().Is(base::ErrNotExist())) return WithDetail(ErrSecretNotFound(), key);
    return Error::Wrap(bytes.error(), "read file secret " + std::string(key));
  }
  if (bytes->empty()) return WithDetail(ErrSecretEmpty(), key);
  return SecretValue(std::move(*bytes));
}

Result<SecretValue> Session::ResolveSecret(const Context& ctx, std::string_view key) const {
  return deployment::ResolveSecret(this, ctx, key);
}

Result<SecretValue> ResolveSecret(const Session* session, const Context& ctx,
                                  std::string_view key) {
  static const RuntimeSecretProvider kRuntime;
  const SecretValues* values = session != nullptr ? session->secrets.get() : nullptr;
  auto ask = [&](const SecretProvider& provider) { return provider.Resolve(ctx, values, key); };
  // The runtime provider is implied only when the list is empty. A non-empty list that is to serve
  // runtime values needs a provider that reads them, such as RuntimeSecretProvider.
  if (session == nullptr || session->secret_providers.empty()) {
    auto value = ask(kRuntime);
    if (value.ok() || !value.error().Is(ErrSecretNotFound())) return value;
  } else {
    for (const auto& provider : session->secret_providers) {
      // A list of nothing but null entries ends as "not found"; it does not fall back to the
      // runtime provider.
      if (provider == nullptr) continue;
      auto value = ask(*provider);
      if (value.ok() || !value.error().Is(ErrSecretNotFound())) return value;
    }
  }
  // Built anew from the key, so that the message does not depend on which provider was asked last.
  return WithDetail(ErrSecretNotFound(), key);
}

}  // namespace quolm::deployment
