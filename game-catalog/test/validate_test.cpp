/*
 * Checks which rule messages validate returns for an entry and a file name, and in what order. The
 * table cases start from one sound entry, apply a small change to it and compare the full message
 * list, so a missing, extra or misplaced message fails. A second table tries entry points inside
 * an archive, and a last test covers how an address is recognised as an archive. Entries are built
 * directly as structs, so no parsing is involved.
 */
#include <tovaro/game_catalog/validate.hpp>

#include <functional>

#include <gtest/gtest.h>

namespace tovaro::game_catalog {
namespace {

using Messages = std::vector<std::string>;

// The baseline must break no rule when paired with space-race.json; otherwise its own messages
// would turn up in the other cases. Planned level and a free price keep it short, as neither needs
// a protocol, links or a download.
CatalogEntry space_race() {
  CatalogEntry entry;
  entry.id = "space-race";
  entry.title = "Space Race";
  entry.players = {.min = 2, .max = 4, .best = 3};
  entry.price = Price::free;
  entry.integration.level = IntegrationLevel::planned;
  return entry;
}

// Leaves size_mb unset. Without the third argument there is no entry point, which matters when the
// address ends like an archive.
Download download(std::string url, std::string sha256,
                  std::optional<std::string> entrypoint = std::nullopt) {
  Download d;
  d.url = std::move(url);
  d.sha256 = std::move(sha256);
  d.entrypoint = std::move(entrypoint);
  return d;
}

// A download that passes the rules. Its address ends in .tar.gz, so it must have an entry point,
// and the sha256 is 64 hex characters.
Download good_download() {
  return download("https://example.com/space-race-linux.tar.gz", std::string(64, 'a'),
                  "bin/space-race");
}

struct Case {
  const char* name;
  // Receives the baseline entry by reference and edits it before validate runs.
  std::function<void(CatalogEntry&)> change;
  Messages expected;
  // Last, so that a case can leave it out when the id is unchanged. A case that changes the id has
  // to give the matching name here, or expect the filename message as well.
  std::string file = "space-race.json";

  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class ValidateRules : public testing::TestWithParam<Case> {};

TEST_P(ValidateRules, ReportsExactlyTheBrokenRulesInOrder) {
  // A fresh copy for each case, so that one change cannot leak into the next.
  CatalogEntry entry = space_race();
  GetParam().change(entry);
  EXPECT_EQ(validate(entry, GetParam().file), GetParam().expected);
}

// Starts with a space because the platform name is put in front. It is a std::string so that a
// plain literal such as "mac" can be added to it with +.
const std::string archive_message =
    " download is an archive \u2014 entrypoint required (which file inside it to run)";

// Rules run independently: an id of Jumpy in jumpy.json breaks both the id and the filename rule.
// Kebab-case is loose, as -a--b9 passes. With min 0, max 4 and best 5, both the min and the best
// message appear. With all three at 0 only the min message does, since max is not below min and
// best lies within 0..=0. In FileNameComparedByBytes, Jumpy.json differs from jumpy.json by one
// capital and is refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateRules,
    testing::Values(
        Case{"SoundEntry", [](CatalogEntry&) {}, {}},
        Case{"IdWithUnderscoreAndCapitals",
             [](CatalogEntry& e) { e.id = "Space_Race"; },
             {"id must be lowercase kebab-case"},
             "Space_Race.json"},
        Case{"EmptyIdAlsoFailsFileName",
             [](CatalogEntry& e) { e.id = ""; },
             {"id must be lowercase kebab-case", "filename must be .json"}},
        Case{"NonAsciiId",
             [](CatalogEntry& e) { e.id = "caf\u00e9"; },
             {"id must be lowercase kebab-case"},
             "caf\u00e9.json"},
        Case{"OddButKebabIds", [](CatalogEntry& e) { e.id = "-a--b9"; }, {}, "-a--b9.json"},
        Case{"FileNameComparedByBytes",
             [](CatalogEntry& e) { e.id = "jumpy"; },
             {"filename must be jumpy.json"},
             "Jumpy.json"},
        Case{"FileNameRuleRunsAfterIdRule",
             [](CatalogEntry& e) { e.id = "Jumpy"; },
             {"id must be lowercase kebab-case", "filename must be Jumpy.json"},
             "jumpy.json"},
        Case{
            "TitleOfSpaces", [](CatalogEntry& e) { e.title = "   "; }, {"title must not be empty"}},
        Case{"TitleOfUnicodeSpaces",
             [](CatalogEntry& e) { e.title = "\u00a0\u3000\t"; },
             {"title must not be empty"}},
        Case{"MinZeroBestAboveMax",
             [](CatalogEntry& e) { e.players = {.min = 0, .max = 4, .best = 5}; },
             {"players.min must be >= 1", "players.best must be within min..=max"}},
        Case{"MinZeroSkipsMaxRule",
             [](CatalogEntry& e) { e.players = {.min = 0, .max = 0, .best = 0}; },
             {"players.min must be >= 1"}},
        Case{"MaxBelowMin",
             [](CatalogEntry& e) { e.players = {.min = 4, .max = 2, .best = std::nullopt}; },
             {"players.max must be >= players.min"}},
        Case{"BestBelowMin",
             [](CatalogEntry& e) { e.players = {.min = 2, .max = 4, .best = 1}; },
             {"players.best must be within min..=max"}},
        Case{"CertifiedWithNeither",
             [](CatalogEntry& e) { e.integration.level = IntegrationLevel::certified; },
             {"certified entries must state integration.protocol",
              "certified entries must state integration.certified_with"}},
        Case{"CertifiedComplete",
             [](CatalogEntry& e) {
               // The values go by position: level, protocol, certified_with. Certified needs the
               // last two.
               e.integration = {IntegrationLevel::certified, 1, "tovaro-daemon 0.4"};
             },
             {}},
        Case{"IntegratedWithoutProtocolButCertifiedWith",
             [](CatalogEntry& e) {
               // Integrated needs a protocol but may not have certified_with, so this entry is
               // wrong on both counts.
               e.integration = {IntegrationLevel::integrated, std::nullopt, "lab"};
             },
             {"integrated entries must state integration.protocol",
              "only certified entries may claim certified_with"}},
        Case{"AdapterAndPlannedProtocolIsFree",
             [](CatalogEntry& e) { e.integration = {IntegrationLevel::adapter, 7, std::nullopt}; },
             {}},
        Case{"PlannedWithCertifiedWith",
             [](CatalogEntry& e) { e.integration.certified_with = "lab"; },
             {"only certified entries may claim certified_with"}},
        Case{"WindowsDownloadBrokenThreeWays",
             [](CatalogEntry& e) {
               // Plain http, 63 characters instead of 64, and an archive ending without an entry
               // point. The ending in capitals still counts as an archive.
               e.downloads["windows"] =
                   download("http://example.com/game.ZIP", std::string(63, 'f'));
             },
             {"windows download url must be https", "windows sha256 must be 64 hex chars",
              "windows" + archive_message}},
        Case{"Sha256WithNonHexDigit",
             [](CatalogEntry& e) {
               Download d = good_download();
               // The length stays 64, so only the check of the characters themselves can report
               // this.
               d.sha256[10] = 'g';
               e.downloads["linux"] = d;
             },
             {"linux sha256 must be 64 hex chars"}},
        Case{"Sha256UpperCaseHexPasses",
             [](CatalogEntry& e) {
               Download d = good_download();
               // 32 + 32 gives the required 64 characters; capital hex digits are accepted.
               d.sha256 = std::string(32, 'A') + std::string(32, '9');
               e.downloads["linux"] = d;
             },
             {}},
        Case{"ArchiveWithEmptyEntryPoint",
             [](CatalogEntry& e) {
               Download d = good_download();
               // An empty entry point counts as none: the message is the one for a missing entry
               // point, not the one about relative paths.
               d.entrypoint = "";
               e.downloads["mac"] = d;
             },
             {"mac" + archive_message}},
        Case{"DownloadsCheckedInKeyOrder",
             [](CatalogEntry& e) {
               // Inserted mac first, yet linux is reported first, because the order is that of the
               // keys. Neither address ends like an archive, so no entry point is asked for.
               e.downloads["mac"] = download("http://x/m", std::string(64, '0'));
               e.downloads["linux"] = download("http://x/l", std::string(64, '0'));
             },
             {"linux download url must be https", "mac download url must be https"}},
        Case{"UnknownPlatformStillCheckedByOtherRules",
             [](CatalogEntry& e) { e.downloads["osx"] = download("http://x/game.tgz", "abc"); },
             {"unknown download platform 'osx' (use linux/windows/mac)",
              "osx download url must be https", "osx sha256 must be 64 hex chars",
              "osx" + archive_message}},
        Case{"EntryPointOnPlainFileStillChecked",
             [](CatalogEntry& e) {
               // An .exe is no archive and needs no entry point, but one that is given must still
               // be relative.
               e.downloads["windows"] =
                   download("https://example.com/game.exe", std::string(64, 'b'), "/usr/bin/game");
             },
             {"windows entrypoint must be a relative path within the archive"}},
        Case{"PaidWithDownloadAndNoLinks",
             [](CatalogEntry& e) {
               // The two messages are separate rules: the download is refused, and the lack of
               // links is reported as well.
               e.price = Price::paid;
               e.downloads["linux"] = good_download();
             },
             {"paid games use links (stores), never direct downloads",
              "paid games must link to where they're sold"}},
        Case{"PaidWithLinkOnly",
             [](CatalogEntry& e) {
               e.price = Price::paid;
               e.links["shop"] = "https://shop.example.com/space-race";
             },
             {}},
        Case{"FreeAndPwywMayHaveBoth",
             [](CatalogEntry& e) {
               // The same download that is refused for a paid game is fine here, even next to a
               // link.
               e.price = Price::pay_what_you_want;
               e.downloads["linux"] = good_download();
               e.links["page"] = "https://example.com";
             },
             {}},
        Case{"PlainHttpLinksQuoteTheAddressInKeyOrder",
             [](CatalogEntry& e) {
               e.links["zine"] = "http://zine.example.com";
               // The scheme is compared with its case, so capitals are refused. The about link
               // comes first in key order although it was added second.
               e.links["about"] = "HTTPS://example.com";
             },
             {"link 'HTTPS://example.com' must be https",
              "link 'http://zine.example.com' must be https"}},
        Case{"EmojiCover",
             [](CatalogEntry& e) { e.cover = "\U0001F680"; },
             {"cover must be an https URL (emoji/color are the local fallback)"}},
        Case{"HttpCover",
             [](CatalogEntry& e) { e.cover = "http://example.com/c.png"; },
             {"cover must be an https URL (emoji/color are the local fallback)"}},
        Case{"HttpsCoverAndUncheckedFallbacks",
             [](CatalogEntry& e) {
               e.cover = "https://example.com/c.png";
               // Neither emoji nor color is checked, so these odd values bring no message.
               e.emoji = "not an emoji";
               e.color = "blue";
             },
             {}},
        Case{"EveryRuleAtOnceInRuleOrder",
             [](CatalogEntry& e) {
               // Fixes the order across rules: id, filename, title, players, integration,
               // downloads, price, cover. The max rule stays silent because 3 is not below 0.
               e.id = "Bad";
               e.title = "";
               e.players = {.min = 0, .max = 3, .best = 9};
               e.integration = {IntegrationLevel::integrated, std::nullopt, "x"};
               e.downloads["beos"] = download("ftp://x.zip", "");
               e.price = Price::paid;
               e.cover = "x";
             },
             {"id must be lowercase kebab-case", "filename must be Bad.json",
              "title must not be empty", "players.min must be >= 1",
              "players.best must be within min..=max",
              "integrated entries must state integration.protocol",
              "only certified entries may claim certified_with",
              "unknown download platform 'beos' (use linux/windows/mac)",
              "beos download url must be https", "beos sha256 must be 64 hex chars",
              "beos" + archive_message, "paid games use links (stores), never direct downloads",
              "paid games must link to where they're sold",
              "cover must be an https URL (emoji/color are the local fallback)"},
             "x.json"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class EntryPoints : public testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(EntryPoints, MustStayInsideTheArchive) {
  const auto [entrypoint, allowed] = GetParam();
  CatalogEntry entry = space_race();
  // This variable hides the download() helper for the rest of the test. Only its entry point
  // changes, so any message must come from that.
  Download download = good_download();
  download.entrypoint = entrypoint;
  entry.downloads["linux"] = download;
  const Messages expected =
      allowed ? Messages{}
              : Messages{"linux entrypoint must be a relative path within the archive"};
  EXPECT_EQ(validate(entry, "space-race.json"), expected) << entrypoint;
}

// The path bin/../run is refused even though it would resolve to a place inside the archive, so a
// parent step is not allowed in the middle either.
INSTANTIATE_TEST_SUITE_P(Paths, EntryPoints,
                         testing::Values(std::pair{"../run.sh", false},
                                         std::pair{"bin/../run", false},
                                         std::pair{"/usr/bin/game", false},
                                         std::pair{"bin/game", true}, std::pair{"game.exe", true}));

// The ending must include the dot and close the address: a query after .zip hides it, and zip
// alone or .gz without .tar does not count. Letter case is ignored.
TEST(DownloadIsArchive, LooksOnlyAtTheEndOfTheWholeAddress) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://x/game.tar.gz", true}, {"https://x/game.TGZ", true},
      {"https://x/Game.Zip", true},    {"https://x/game.zip?dl=1", false},
      {"https://x/game.gz", false},    {"https://x/game.exe", false},
      {"https://x/zip", false},        {"", false},
  };
  for (const auto& [url, archive] : cases) {
    EXPECT_EQ(download(url, "").is_archive(), archive) << url;
  }
}

}  // namespace
}  // namespace tovaro::game_catalog
