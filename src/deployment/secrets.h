// Secrets: the declarations a provider makes (which secret, under which lookup key), the
// secret providers that resolve keys (runtime values, environment variables, files) and the
// session that asks them in order. Values never leave this module except to an engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "deployment/context.h"

namespace quolm::deployment {

// One item of a provider's `secrets` list.
struct Secret {
  std::string name;  // what the engine asks for ("token", "ssh_private_key", ...)
  std::string key;   // what the session resolves (a variable name, a file path)

  const std::string& LookupKey() const { return key; }
  // ErrSecretMissingName for a blank name, else ErrSecretMissingKey for a blank key.
  base::Error Validate() const;
};

// The ordered declarations of one provider.
struct Secrets {
  std::vector<Secret> items;

  // The first invalid declaration as "secret[%d]: %w".
  base::Error Validate() const;
  // The first declaration named exactly `name`, or "secret not found: NAME".
  base::Result<Secret> Get(std::string_view name) const;
  // Validate, then Get for each name; the first failure unchanged.
  base::Error Require(const std::vector<std::string_view>& names) const;
};

// A resolved secret: bytes. It has no text form of its own for printing, so that a value is
// never formatted into a message by accident.
class SecretValue {
 public:
  SecretValue() = default;
  explicit SecretValue(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& String() const { return bytes_; }
  // A fresh copy; nullopt when empty.
  std::optional<std::string> Bytes() const;
  bool Empty() const { return bytes_.empty(); }

 private:
  std::string bytes_;
};

// Runtime values of a session: lookup key to value.
using SecretValues = std::map<std::string, SecretValue, std::less<>>;

// A source of secrets. Resolve answers "not found" with an error that wraps
// ErrSecretNotFound, so that the session goes on to the next provider.
class SecretProvider {
 public:
  virtual ~SecretProvider() = default;
  virtual std::string Name() const = 0;
  virtual base::Result<SecretValue> Resolve(const Context& ctx, const SecretValues* values,
                                            std::string_view key) const = 0;
};

// A provider with a name and no lookup of its own: Resolve fails with
// "secret provider Resolve is required: NAME".
class SecretProviderBase : public SecretProvider {
 public:
  explicit SecretProviderBase(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  base::Result<SecretValue> Resolve(const Context& ctx, const SecretValues* values,
                                    std::string_view key) const override;

 private:
  std::string name_;
};

// The session's runtime values, named "runtime".
class RuntimeSecretProvider : public SecretProvider {
 public:
  std::string Name() const override { return "runtime"; }
  base::Result<SecretValue> Resolve(const Context& ctx, const SecretValues* values,
                                    std::string_view key) const override;
};

// Environment variables: the key is a variable name; its value is taken unchanged.
class EnvSecretProvider : public SecretProvider {
 public:
  explicit EnvSecretProvider(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  base::Result<SecretValue> Resolve(const Context& ctx, const SecretValues* values,
                                    std::string_view key) const override;

 private:
  std::string name_;
};

// The largest secret file read: far above any token or private key, and it keeps a device
// such as /dev/zero from filling memory.
inline constexpr int64_t kMaxSecretFileBytes = int64_t{1} << 20;

// Files: the key is a path ("~/", "$HOME/" and "${HOME}/" expand to the home directory;
// relative paths start at base_dir when it is set). The whole content of a regular file of at
// most kMaxSecretFileBytes is the value; a device, FIFO or socket is refused.
class FileSecretProvider : public SecretProvider {
 public:
  FileSecretProvider(std::string name, std::string base_dir)
      : name_(std::move(name)), base_dir_(std::move(base_dir)) {}
  std::string Name() const override { return name_; }
  const std::string& BaseDir() const { return base_dir_; }
  base::Result<SecretValue> Resolve(const Context& ctx, const SecretValues* values,
                                    std::string_view key) const override;

 private:
  std::string name_;
  std::string base_dir_;
};

// Runtime values and the ordered secret providers of one deployment. Only read while
// deploying, so one session serves every provider task of a parallel run.
struct Session {
  std::shared_ptr<const SecretValues> secrets;  // may be null
  std::vector<std::shared_ptr<const SecretProvider>> secret_providers;

  // Asks the providers in order (only the runtime provider when there are none); the first
  // value wins, "not found" moves on, any other error stops the search. All "not found":
  // "secret not found: KEY".
  base::Result<SecretValue> ResolveSecret(const Context& ctx, std::string_view key) const;
};

// ResolveSecret on a session that may be null (a null session resolves only runtime values,
// of which it has none).
base::Result<SecretValue> ResolveSecret(const Session* session, const Context& ctx,
                                        std::string_view key);

}  // namespace quolm::deployment
