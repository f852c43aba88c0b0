/*
 * Deploys files to an S3 bucket, one pool task per file. Deploy checks the mode and settings,
 * resolves the credentials into ClientOptions, builds the Client that the connections share and
 * hands RunPool a task that calls Run::Upload. Upload may first compare the remote ETag and skip
 * an unchanged file; otherwise it opens, measures and hashes the file and puts it. Ready resolves
 * settings and credentials without contacting the bucket, and Validate looks at the settings
 * alone. Tasks hold references to Deploy's locals, so those must last until the last task is done.
 */
#include "deployment/s3/engine.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "deployment/errors.h"
#include "deployment/log.h"
#include "deployment/provider.h"
#include "deployment/s3/aws_config.h"
#include "deployment/s3/client.h"
#include "deployment/s3/pool.h"
#include "deployment/s3/settings.h"

namespace quolm::deployment::s3 {
namespace {

constexpr std::string_view kAccessKeyId = "access_key_id";
constexpr std::string_view kSecretAccessKey = "secret_access_key";

// A failed lookup of the declaration is passed on as it is; a declared secret that cannot be
// resolved gets a prefix such as "s3: access_key_id".
base::Result<SecretValue> ResolveDeclared(const Context& ctx, const Session* session,
                                          const Provider& provider, std::string_view name) {
  base::Result<Secret> declared = provider.secrets.Get(name);
  if (!declared.ok()) return declared.error();
  base::Result<SecretValue> value = ResolveSecret(session, ctx, declared->LookupKey());
  if (!value.ok()) return base::Error::Wrap(value.error(), fmt::format("s3: {}", name));
  return value;
}

// The client for the provider: both secrets resolved, the shared AWS configuration read for
// what it adds (trusted authorities, attempts), region and keys from the settings and secrets.
base::Result<ClientOptions> NewClientOptions(const Context& ctx, const Session* session,
                                             const Provider& provider, const Settings& settings) {
  base::Result<SecretValue> id = ResolveDeclared(ctx, session, provider, kAccessKeyId);
  if (!id.ok()) return id.error();
  // The key ID is sent in the Authorization header; a secret file's final line break would
  // end that header early.
  if (HasControlCharacter(id->String())) {
    return base::Error::New(
        fmt::format("s3: {} must not contain control characters (a line break at the end of "
                    "its file?)",
                    kAccessKeyId));
  }
  base::Result<SecretValue> secret = ResolveDeclared(ctx, session, provider, kSecretAccessKey);
  if (!secret.ok()) return secret.error();
  // A failure anywhere in the chain, such as an AWS_PROFILE that neither file holds, stops the
  // deployment even though region and keys come from elsewhere.
  base::Result<AwsConfig> shared = LoadAwsConfig();
  if (!shared.ok()) return base::Error::Wrap(shared.error(), "s3: load config");

  ClientOptions options;
  // A path on an endpoint that parses is dropped, since ObjectUrl builds the whole path from
  // bucket and key.
  options.base_endpoint = BaseEndpoint(provider.endpoint);
  options.path_style = settings.use_path_style;
  options.region = settings.region;
  options.access_key_id = id->String();
  options.timeout_seconds = static_cast<long>(settings.network_timeout);
  options.secret_access_key = secret->String();
  options.ca_bundle = shared->ca_bundle;
  // 0 means unset and leaves the ClientOptions default of 3.
  if (shared->max_attempts > 0) options.max_attempts = shared->max_attempts;
  return options;
}

// Uploads of one deployment: what each task needs, shared read-only.
struct Run {
  const Context& ctx;
  const Provider& provider;
  const Settings& settings;
  std::ostream* writer;

  void Log(std::string_view destination, std::string_view type, std::string_view state) const {
    LogResource(writer, ctx, &provider, destination, type, state);
  }

  // Whether the bucket already holds the file's content: the object's ETag, without its
  // quotes, equals the file's MD5.
  base::Result<bool> SameETag(Connection& connection, const File& file,
                              const StopCheck& stop) const {
    base::Result<HeadResult> head = connection.Head(settings.bucket, file.RelPath(), stop);
    if (!head.ok()) return head.error();
    // An absent object, or one without an ETag, counts as different, which leads to an upload.
    if (!head->found || head->etag.empty()) return false;
    base::Result<std::string> local = file.ETag();
    if (!local.ok()) return base::Error::Wrap(local.error(), "local etag");
    std::string_view remote = head->etag;
    while (!remote.empty() && remote.front() == '"') remote.remove_prefix(1);
    while (!remote.empty() && remote.back() == '"') remote.remove_suffix(1);
    // An ETag that is not a plain MD5, such as S3 gives to multipart uploads, does not match, so
    // such an object is uploaded again.
    return remote == *local;
  }

  base::Error Upload(Connection& connection, const File& file, const StopCheck& stop) const {
    const std::string& key = file.RelPath();
    std::string destination = provider.DestinationURL(key);
    base::Result<std::string> type = file.Mimetype();
    // Every failure names its object in the log, so that what was not published shows.
    auto fail = [&](base::Error err) {
      // If finding the type is what failed, one taken from the path alone fills the log line.
      Log(destination, type.ok() ? *type : MimetypeForPath(key), "failed");
      return err;
    };
    if (!type.ok())
      return fail(base::Error::Wrap(type.error(), fmt::format("s3: mimetype {}", key)));
    // In any other mode the file is uploaded without asking the service first.
    if (settings.conditional_mode == "etag") {
      base::Result<bool> same = SameETag(connection, file, stop);
      if (!same.ok()) return fail(base::Error::Wrap(same.error(), fmt::format("s3: head {}", key)));
      if (*same) {
        Log(destination, *type, "skipped");
        return {};
      }
    }
    // Logged before the file is opened, so an object that fails from here on shows "put" and then
    // "failed".
    Log(destination, *type, "put");
    // `put` below carries only the descriptor's number, so `reader` has to stay in scope until Put
    // has returned.
    base::Result<std::unique_ptr<FileReader>> reader = file.Open();
    if (!reader.ok())
      return fail(base::Error::Wrap(reader.error(), fmt::format("s3: open {}", key)));
    base::Result<int64_t> size = file.Size();
    base::Result<std::string> hash = file.Hash();
    if (!size.ok() || !hash.ok()) {
      return fail(base::Error::Wrap(size.ok() ? hash.error() : size.error(),
                                    fmt::format("s3: open {}", key)));
    }
    // Filled by position: the order must follow PutRequest's fields, and neighbouring strings
    // could be swapped without a compile error.
    PutRequest put{settings.bucket,
                   key,
                   (*reader)->fd(),
                   file.LocalPath(),
                   static_cast<uint64_t>(*size),
                   *hash,
                   *type,
                   settings.cache_control};
    if (base::Error err = connection.Put(put, stop)) {
      return fail(base::Error::Wrap(err, fmt::format("s3: put {}", key)));
    }
    Log(destination, *type, "completed");
    return {};
  }
};

class S3Engine : public Engine {
 public:
  base::Error Deploy(const Context& ctx, const Session* session, const Provider& provider,
                     const std::string& root, const std::vector<File>& files, std::string_view mode,
                     std::ostream* writer) override {
    if (base::Error err = ValidateMode(mode)) return err;
    base::Result<Settings> settings = NewSettings(provider);
    if (!settings.ok()) return settings.error();
    // Checked after mode and settings, so a bad configuration is reported even with nothing to
    // upload, but before any secret is resolved.
    if (files.empty()) return {};
    base::Result<ClientOptions> options = NewClientOptions(ctx, session, provider, *settings);
    if (!options.ok()) return options.error();
    Client client(std::move(*options));
    Run run{ctx, provider, *settings, writer};
    // The first lambda lets the pool see that the context has ended; the `stop` passed to each
    // task goes on to CheckStop, which can end a transfer midway.
    return RunPool(
        files.size(), settings->workers, client, [&ctx] { return ctx.Err(); },
        [&](size_t i, Connection& connection, const StopCheck& stop) {
          return run.Upload(connection, files[i], stop);
        });
  }

  base::Error Ready(const Context& ctx, const Session* session, const Provider& provider) override {
    base::Result<Settings> settings = ValidateSettings(provider);
    if (!settings.ok()) return settings.error();
    base::Result<ClientOptions> options = NewClientOptions(ctx, session, provider, *settings);
    return options.ok() ? base::Error() : options.error();
  }

  base::Error Validate(const Provider& provider) override {
    base::Result<Settings> settings = ValidateSettings(provider);
    return settings.ok() ? base::Error() : settings.error();
  }
};

}  // namespace

// S3Engine has no fields: what a deployment needs lives in Deploy's locals, so an engine keeps
// nothing between calls.
std::shared_ptr<Engine> NewEngine() { return std::make_shared<S3Engine>(); }

}  // namespace quolm::deployment::s3
