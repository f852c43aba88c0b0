/*
 * Declares the program's command tree: names, help texts, options, argument checks and handlers.
 * MakeOption builds the option records, Leaf and Group wrap them into commands, one function per
 * top-level command assembles its branch, and NewCLI adds the branches to the bare program.
 * Handlers are only stored here, not run. They find their values by option name, as Build does, so
 * a name changed only here reads as empty there. Long and short names share one lookup table per
 * parse, where a later duplicate replaces an earlier one.
 */
#include "cmd/catalogue.h"

#include <string>
#include <utility>

#include "base/uuid.h"
#include "base/version.h"
#include "cmd/handlers.h"
#include "cmd/validators.h"

namespace quolm::cmd {

namespace {

using cli::Command;
using cli::CommandConfig;
using cli::CommandOption;
using cli::CommandOptions;
using cli::CommandPtr;
using cli::Commands;
using cli::OptionPtr;

// The settable part of CommandOption, laid out for designated initialisers. These must name fields
// in declaration order, so default_value comes before description in the calls below, and
// reordering the fields here breaks them. Fields left out are empty or false.
struct Opt {
  std::string name;
  std::string short_name;
  std::string env_name;
  std::string default_value;
  std::string description;
  bool required = false;
  bool boolean = false;
  bool global = false;
  bool secret = false;
};

// Makes a new record on each call. Parsing writes raw_value and bool_value into the record, so two
// commands given the same one would see each other's values.
OptionPtr MakeOption(Opt o) {
  auto p = std::make_shared<CommandOption>();
  p->name = std::move(o.name);
  p->short_name = std::move(o.short_name);
  p->env_name = std::move(o.env_name);
  p->default_value = std::move(o.default_value);
  p->description = std::move(o.description);
  p->required = o.required;
  p->boolean = o.boolean;
  p->global = o.global;
  p->secret = o.secret;
  return p;
}

// The default is filled in before parsing, so without --config the value is site.yaml, unless
// QUOLM_CONFIG is set and non-empty. A --config on the command line overrides both.
OptionPtr ConfigOption() {
  return MakeOption({.name = "config",
                     .short_name = "c",
                     .env_name = "QUOLM_CONFIG",
                     .default_value = "site.yaml",
                     .description = "Path to the website configuration file.",
                     .required = true});
}

// Has no default: without the option or its variable the value is empty, and NewBuild passes that
// empty text on as the override. The data, static and theme options below work alike.
OptionPtr ContentDirOption() {
  return MakeOption({.name = "content-dir",
                     .env_name = "QUOLM_CONTENT_DIR",
                     .description = "Relative path to the content directory to use for the build "
                                    "(overwrites site.config.content_dir)."});
}
OptionPtr DataDirOption() {
  return MakeOption({.name = "data-dir",
                     .env_name = "QUOLM_DATA_DIR",
                     .description = "Relative path to the data directory to use for the build "
                                    "(overwrites site.config.data_dir)."});
}
OptionPtr StaticDirOption() {
  return MakeOption({.name = "static-dir",
                     .env_name = "QUOLM_STATIC_DIR",
                     .description = "Relative path to the static directory to use for the build "
                                    "(overwrites site.config.static_dir)."});
}
// QUOLM_THEME also feeds the --theme option of "theme package", so setting the variable affects
// both.
OptionPtr ThemeOverrideOption() {
  return MakeOption({.name = "theme",
                     .env_name = "QUOLM_THEME",
                     .description = "Relative path to theme config to use for the build "
                                    "(overwrites site.config.theme)."});
}

// Appends to the caller's list the options that build and deploy have in common, under the names
// NewBuild looks up.
void AddBuildOverrides(CommandOptions& options) {
  options.Add(ContentDirOption());
  options.Add(DataDirOption());
  options.Add(StaticDirOption());
  options.Add(ThemeOverrideOption());
  options.Add(MakeOption({.name = "data-file",
                          .description = "Relative path to write an optional build data JSON file "
                                         "(e.g. build.json)."}));
  options.Add(MakeOption(
      {.name = "log-file",
       .description = "Relative path to write an optional build log file (e.g. build.log)."}));
}

// Makes an inner node of the tree: its handler is HelpHandler, it has no validator, and the real
// work sits in its sub-commands.
CommandPtr Group(std::string name, std::string usage, std::string description, Commands subs,
                 CommandOptions options = {}) {
  // CommandConfig takes the description before the usage, the reverse of the parameters here. Both
  // are strings, so a swap would still compile and put the wrong text in each field.
  CommandConfig config{std::move(name), std::move(description), std::move(usage), nullptr,
                       handlers::HelpHandler};
  return std::make_shared<Command>(std::move(config), std::move(options), std::move(subs));
}

// Makes a command without sub-commands. The validator comes last, so a command with a validator
// but no options passes {} in between. Left out, it is an empty std::function, which throws if
// called, so it must be tested first.
CommandPtr Leaf(std::string name, std::string usage, std::string description,
                std::function<base::Error(Command&)> handler, CommandOptions options = {},
                std::function<base::Error(Command&)> validator = nullptr) {
  CommandConfig config{std::move(name), std::move(description), std::move(usage),
                       std::move(validator), std::move(handler)};
  return std::make_shared<Command>(std::move(config), std::move(options));
}

CommandPtr CmsCommand() {
  // The one cms leaf without --config. Title and base URL are marked required, while description
  // and format fall back to their defaults.
  auto new_website = Leaf(
      "website", "quolmctl new website [options] <path>", "Create a new website.",
      handlers::CmsNewWebsite,
      {MakeOption({.name = "baseurl",
                   .short_name = "b",
                   .description = "Base URL for the website.",
                   .required = true}),
       MakeOption(
           {.name = "title", .short_name = "t", .description = "Website title.", .required = true}),
       MakeOption({.name = "description",
                   .short_name = "d",
                   .default_value = "This website is powered by QuolmTemplates.",
                   .description = "Website description."}),
       MakeOption({.name = "format",
                   .default_value = "yaml",
                   .description = "Output format for the website configuration."})},
      validators::CmsNewWebsite);
  // Only --config is marked required; an omitted layout, slug or title reads as an empty string.
  // -c means --config here, so --content has just its long name. --draft or --draft=true turns the
  // switch on, --draft=false turns it off.
  auto new_page =
      Leaf("page", "quolmctl new page [options]", "Create a new page.", handlers::CmsNewPage,
           {ConfigOption(),
            MakeOption({.name = "layout", .short_name = "l", .description = "New page layout."}),
            MakeOption({.name = "slug", .short_name = "s", .description = "New page slug."}),
            MakeOption({.name = "title", .short_name = "t", .description = "New page title."}),
            MakeOption(
                {.name = "description", .short_name = "d", .description = "New page description."}),
            MakeOption({.name = "content-type", .description = "New page content type."}),
            MakeOption({.name = "content", .description = "New page content."}),
            MakeOption({.name = "draft",
                        .default_value = "false",
                        .description = "Create a draft page.",
                        .boolean = true})});
  auto cms_new = Group("new", "quolmctl cms new [command] [options]",
                       "Create a new website or page.", {new_website, new_page});

  // The argument checks follow the usage lines: add needs an asset and a path, hence ExactArgs(2),
  // and lookup needs a single path.
  auto asset = Group("asset", "quolmctl cms asset [command] [options]", "Manage website assets.",
                     {Leaf("add", "quolmctl cms asset add [options] <asset> <path>",
                           "Add a static asset to a website.", handlers::CmsAssetAdd,
                           {ConfigOption()}, validators::ExactArgs(2)),
                      Leaf("ls", "quolmctl cms asset ls [options]", "List all static assets.",
                           handlers::CmsAssetLs, {ConfigOption()}),
                      Leaf("lookup", "quolmctl cms asset lookup [options] <path>",
                           "Lookup a static asset by its path.", handlers::CmsAssetLookup,
                           {ConfigOption()}, validators::ExactlyOneArgument)});

  // ExactArgs(1) is called now, while the tree is built, and what it returns is stored as the
  // validator.
  auto content_type = Group(
      "content-type", "quolmctl cms content-type [command] [options]", "Manage content-types.",
      {Leaf("ls", "quolmctl content-type ls [options]", "List content types.",
            handlers::CmsContentTypeLs, {ConfigOption()}),
       Leaf("inspect", "quolmctl content-type inspect [options] <type>", "Inspect content types.",
            handlers::CmsContentTypeInspect, {ConfigOption()}, validators::ExactArgs(1))});

  // A lambda rather than one record, so that ls and inspect get separate switches.
  auto verbose = [] {
    return MakeOption(
        {.name = "verbose",
         .short_name = "v",
         .default_value = "false",
         .description = "Route computed-data console.log output to stderr (default: silenced).",
         .boolean = true});
  };
  auto data = Group(
      "data", "quolmctl cms data [command] [options]", "Manage global template data.",
      {Leaf("ls", "quolmctl data ls [options]",
            "List build context namespaces (qm, build, env, site, data, theme).",
            handlers::CmsDataLs, {ConfigOption(), verbose()}),
       Leaf("inspect", "quolmctl data inspect <keypath> [options]",
            "Inspect a value in the build context by keypath (e.g. site.pages, "
            "data.social.twitter).",
            handlers::CmsDataInspect, {ConfigOption(), verbose()}, validators::ExactArgs(1))});

  // The filter of ls may be left out, so ls uses a validator of its own instead of a fixed count.
  auto page =
      Group("page", "quolmctl cms page [command] [options]", "Manage pages and drafts.",
            {Leaf("ls", "quolmctl cms page ls [options] [<filter>]", "List website pages.",
                  handlers::CmsPageLs, {ConfigOption()}, validators::PageFilter),
             Leaf("inspect", "quolmctl cms page inspect [options] <path>", "Inspect website pages.",
                  handlers::CmsPageInspect, {ConfigOption()}, validators::ExactArgs(1))});

  return Group("cms", "quolmctl cms [command] [options]", "Content management tools",
               {cms_new, asset, content_type, data, page});
}

// Two leaves have a --theme with different rules: for package it falls back to QUOLM_THEME and
// then theme.json, for migrate it has neither, so the path has to come from the command line.
// Likewise --file is a required input for install but an optional output for package.
CommandPtr ThemeCommand() {
  auto theme_file = [] {
    return MakeOption({.name = "theme",
                       .short_name = "t",
                       .env_name = "QUOLM_THEME",
                       .default_value = "theme.json",
                       .description = "Path to the theme configuration file.",
                       .required = true});
  };
  // --interactive has no default text and so starts off: a switch starts on only when its default
  // is exactly "true".
  return Group(
      "theme", "quolmctl theme [command] [options]", "Theme management tools",
      {Leaf("ls", "quolmctl theme ls [options]", "List installed themes.", handlers::ThemeLs,
            {ConfigOption()}),
       Leaf("install", "quolmctl theme install [options]",
            "Install a theme from a package archive.", handlers::ThemeInstall,
            {ConfigOption(), MakeOption({.name = "file",
                                         .short_name = "f",
                                         .description = "Path to theme package file (zip archive).",
                                         .required = true})}),
       Leaf("package", "quolmctl theme package [options]", "Package a theme into a zip archive.",
            handlers::ThemePackage,
            {ConfigOption(), theme_file(),
             MakeOption({.name = "file",
                         .short_name = "f",
                         .description = "Output file path for the theme package (zip archive)."})}),
       Leaf("migrate", "quolmctl theme migrate --theme theme.json [options]",
            "Migrate a theme to current directive syntax.", handlers::ThemeMigrate,
            {MakeOption({.name = "theme",
                         .short_name = "t",
                         .description = "Path to the theme configuration file.",
                         .required = true}),
             MakeOption(
                 {.name = "output",
                  .description = "Write a complete migrated theme to an empty output directory."}),
             MakeOption({.name = "interactive",
                         .description = "Review each migration decision interactively.",
                         .boolean = true})})});
}

// build_id becomes the default of --id, so a run without --id uses the identifier made when the
// tree was built. Unlike --id of the dev server, this one has no environment variable.
CommandPtr BuildCommand(const std::string& build_id) {
  // -i is --id, not --incremental, which has only its long name. NewBuild ignores --page unless
  // --incremental is on. --no-cache makes Build run without setting up a conversion cache.
  CommandOptions options{
      ConfigOption(),
      MakeOption({.name = "id",
                  .short_name = "i",
                  .default_value = build_id,
                  .description = "Identifier to use for the build."}),
      MakeOption({.name = "incremental",
                  .description = "Switch from full-site build mode to incremental build mode. "
                                 "Requires --page.",
                  .boolean = true}),
      MakeOption({.name = "page",
                  .short_name = "p",
                  .description = "Path to the page index file for incremental builds."}),
      MakeOption({.name = "no-cache",
                  .description = "Build without reading or writing the conversion cache.",
                  .boolean = true}),
  };
  // Must come before the list is moved into the command below; options added afterwards would not
  // reach it.
  AddBuildOverrides(options);
  return Leaf("build", "quolmctl build [options]", "Build management tools", handlers::Build,
              std::move(options), validators::Incremental);
}

// Has no --id: NewBuild takes the identifier as a separate parameter, so its caller must supply
// one.
CommandPtr DeployCommand() {
  // --environment and --providers have variables but no defaults, so each is empty when neither
  // source sets it. The provider list stays one string, such as "a,b"; it is not split here.
  CommandOptions options{
      ConfigOption(),
      MakeOption({.name = "environment",
                  .short_name = "e",
                  .env_name = "QUOLM_ENVIRONMENT",
                  .description = "Deployment environment to use from site.environments."}),
      MakeOption({.name = "providers",
                  .env_name = "QUOLM_PROVIDERS",
                  .description = "Comma-separated provider names to deploy from site.providers."}),
      MakeOption({.name = "incremental",
                  .description = "Switch from full-site deployment mode to incremental deployment "
                                 "mode. Requires --page.",
                  .boolean = true}),
      MakeOption({.name = "page",
                  .short_name = "p",
                  .description = "Path to the page index file for incremental deployments."}),
  };
  AddBuildOverrides(options);
  return Leaf("deploy", "quolmctl deploy [options]", "Deployment management tools",
              handlers::Deploy, std::move(options), validators::Incremental);
}

// Only server uses build_id: its --id comes from the command line, else from QUOLM_BUILD_ID, else
// from this value.
CommandPtr DevCommand(const std::string& build_id) {
  // The three graph commands share one handler and one validator and differ only in name, usage
  // and description. They declare no options themselves; format and verbose come from the group.
  auto graph_leaf = [](std::string name, std::string usage, std::string description) {
    return Leaf(std::move(name), std::move(usage), std::move(description), handlers::DevGraph, {},
                validators::Graph);
  };
  // The group's options are global, so the same records are handed down to all, entity and
  // attachment, and a value set through one list is seen through the others.
  auto graph =
      Group("graph", "quolmctl dev graph <subcommand> [options] <href>", "Web scraper utilities.",
            {graph_leaf("all", "quolmctl graph all [options] <href>", "Get all webpage metadata."),
             graph_leaf("entity", "quolmctl graph entity [options] <href>",
                        "Get website entity metadata."),
             graph_leaf("attachment", "quolmctl graph attachment [options] <href>",
                        "Get attachment metadata.")},
            {MakeOption({.name = "format",
                         .short_name = "f",
                         .default_value = "json",
                         .description = "Output format for website metadata.",
                         .global = true}),
             MakeOption({.name = "verbose",
                         .default_value = "false",
                         .description = "Enable verbose mode.",
                         .boolean = true,
                         .global = true})});

  // The {} stands for "no options" and is needed to reach the validator parameter.
  auto mimetype = Leaf("mimetype", "quolmctl dev mimetype [options] <path>", "Mimetype utilities.",
                       handlers::DevMimetype, {}, validators::ExactlyOneArgument);

  // --theme here is a theme name and reads no variable, unlike the options that take a path from
  // QUOLM_THEME. --untidy is off unless given.
  auto render = Leaf(
      "render", "quolmctl dev render [options]", "QuolmTemplate rendering utilities.",
      handlers::DevRender,
      {MakeOption({.name = "data",
                   .short_name = "d",
                   .env_name = "QUOLM_DATA",
                   .description = "Path to a QuolmTemplates data file (json, yaml, or markdown).",
                   .required = true}),
       MakeOption({.name = "layout",
                   .short_name = "l",
                   .description = "Path to a QuolmTemplates layout file (html)."}),
       MakeOption(
           {.name = "theme", .short_name = "t", .description = "Name of QuolmTemplates theme."}),
       MakeOption({.name = "untidy",
                   .short_name = "u",
                   .description = "Disable tidy mode.",
                   .boolean = true})});

  // -I and -H are upper case beside -i for --id and the program's -h for help. Names match
  // case-sensitively, so the pairs stay distinct. Interval and port are held as text, such as "2"
  // and "8080", and still have to be converted to numbers.
  auto server = Leaf(
      "server", "quolmctl dev server [options] [content]", "Live-reloading development server.",
      handlers::DevServer,
      {ConfigOption(),
       MakeOption({.name = "id",
                   .short_name = "i",
                   .env_name = "QUOLM_BUILD_ID",
                   .default_value = build_id,
                   .description = "Build ID."}),
       MakeOption({.name = "interval",
                   .short_name = "I",
                   .env_name = "QUOLM_REFRESH",
                   .default_value = "2",
                   .description = "Live reload interval seconds."}),
       MakeOption({.name = "host",
                   .short_name = "H",
                   .env_name = "QUOLM_HOST",
                   .default_value = "localhost",
                   .description = "Development server host."}),
       MakeOption({.name = "port",
                   .short_name = "P",
                   .env_name = "QUOLM_PORT",
                   .default_value = "8080",
                   .description = "Development server port."}),
       ContentDirOption(), DataDirOption(), StaticDirOption(), ThemeOverrideOption(),
       MakeOption({.name = "data-file",
                   .description = "Build-root-relative or absolute path for build data JSON, for "
                                  "example build.json."}),
       MakeOption({.name = "log-file",
                   .description = "Build-root-relative or absolute path for build logs, for "
                                  "example build.log."})});

  return Group("dev", "quolmctl dev [command] [options] <path>", "Developer tools",
               {graph, mimetype, render, server});
}

}  // namespace

// The program without commands: name, description, version and the help switch. A caller that uses
// it directly gets an empty command list, in which no name can be found.
std::unique_ptr<cli::CLI> NewBareCLI() {
  auto app = std::make_unique<cli::CLI>();
  app->name = "quolmctl";
  app->description = "quolmctl is a simple static site generator.";
  app->version =
      std::string(base::kProgramVersion) + " (" + std::string(base::kProgramReleaseDate) + ")";
  // As a switch, --help takes no following word; being global, it is handed down to sub-commands.
  app->options = CommandOptions{MakeOption({.name = "help",
                                            .short_name = "h",
                                            .description = "Display help information.",
                                            .boolean = true,
                                            .global = true,
                                            .secret = true})};
  return app;
}

std::unique_ptr<cli::CLI> NewCLI() {
  auto app = NewBareCLI();
  // NewUuid is called twice, so build and the dev server do not share a default identifier. Both
  // are made on each call, even if the command then run needs neither.
  app->commands = Commands{CmsCommand(), ThemeCommand(), BuildCommand(base::NewUuid()),
                           DeployCommand(), DevCommand(base::NewUuid())};
  return app;
}

}  // namespace quolm::cmd
