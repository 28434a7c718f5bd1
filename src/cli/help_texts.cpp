// What each command and option does and its default. Adding an option is
// one entry here beside its word in the usage lines (a test holds the two,
// and the README's synopsis, together).
#include "cli/help.h"
#include "core/base/build_settings.h"

namespace yd {

namespace {

std::string buildDefault(const std::string& value, const std::string& without) {
  // An empty value is the sign that the build sets no default. Any other value is shown as it
  // stands, so a reader of the help sees which host or key this build uses. The result is a string
  // of its own that refers to neither argument, so callers may pass temporaries, as makeHelps does
  // with its literals.
  return value.empty() ? without : "default: this build's, " + value;
}

// Builds the whole table, with an entry for each command word of main's commands(). Position alone
// gives a text its role. An entry holds the command word, the summary, the usage lines, the
// options and the examples; an option holds its word with the argument, the meaning, then the
// default or "required". These texts do not drive parsing: a word is accepted because a command
// lists it in its parseOptions call. So a new option needs both places: --new-root stands here and
// in keysCommand's list, and without the latter it would be reported as an unexpected argument.
std::vector<commandHelp> makeHelps() {
  // The meaning of publish's --expires; DAYS in capitals refers to the placeholder in that
  // option's label. The promise about 0 rests on publishCommand, which lets parseDays accept 0 and
  // stores the same 0 for --no-expiry. The --expires of keys has its own wording further down and
  // must keep it: keysCommand does not ask parseDays to accept 0, so that text says 1 or more.
  const std::string days = "launchers refuse the manifest DAYS days after it was signed; 0 drops the expiry";
  // Adjacent literals are joined with nothing between them, so a piece that continues a sentence
  // carries its own space, and only a comma starts the next field or example. Without the comma
  // between two examples the code would still compile and fuse them into one. Usage strings hold
  // their own line breaks and the padding that aligns continued lines; the backslash and line
  // break inside an example let a shell read both lines as one command. Some texts repeat limits
  // held in code, such as 1 to 256 for --jobs, which is maxJobs in publish.cpp: change both
  // together.
  return {
      {"update",
       "Brings a client folder in line with the realm's patch server without a window (it never replaces itself) "
       "and exits 1 with the failure on standard error.",
       "  yarrowdune-cli update --dir DIR [--server URL] [--portal HOST] [--key TEXT] [--test] [--repair]\n"
       "                        [--limit-rate RATE] [--cacert FILE] [--channel NAME] [--preload] [--log FILE]\n",
       {
           {"--dir DIR", "the game client's folder, the one with .build.info", "required"},
           {"--server URL", "the patch server's base URL, http:// or https://",
            buildDefault(server, "required, as this build has no patch server")},
           {"--portal HOST", "the realm's logon host, written into WTF/Config.wtf",
            buildDefault(portal, "default: none")},
           {"--key TEXT",
            "the realm's public key as keygen prints it (ed25519:...): only manifests it signs, or a release key "
            "the realm's keys document names under it, are taken",
            buildDefault(manifestKey,
                         "default: none in this build: a folder that never took a signed build takes "
                         "unsigned manifests, one that did takes only that key's")},
           {"--test", "leaves the game executable alone and records no check, so it never makes Play available offline",
            "default: the executable is brought in line too"},
           {"--repair",
            "reads and checks every blob of the current build in the client's storage and downloads again what is "
            "missing or damaged",
            "default: blobs already stored are kept unread"},
           {"--limit-rate RATE",
            "caps the download at RATE bytes a second over all connections together: 2M, 500K, 1.5M (1024-based) "
            "or plain bytes",
            "default: no limit"},
           {"--cacert FILE",
            "trusts the certificate authorities of the PEM file FILE instead of the system's; refused on Windows, "
            "where the system's certificate store alone applies",
            "default: the system's authorities"},
           {"--channel NAME",
            "takes the builds of the realm's test channel NAME instead of its current build, as the launcher's "
            "\"Test builds\" setting does; a channel's serials are counted apart, so leaving it takes the realm's "
            "current build again",
            "default: none, the realm's current build"},
           {"--preload",
            "once the folder is on the current build, also fetches the blobs of the build the realm announced "
            "(launcher/next.signed) into archives the game does not read, so that its release fetches almost "
            "nothing; drops what was pre-loaded once the announcement is withdrawn",
            "default: only the current build"},
           {"--log FILE",
            "appends time-stamped lines of what the command did to FILE for support (each failed request, retry and "
            "fall-back, the outcome; never a key or the command line), keeping its last 1 MiB and moving older lines "
            "to FILE.1",
            "default: no log"},
       },
       {"yarrowdune-cli update --dir /games/wow --server https://patch.example.org --limit-rate 2M --repair",
        "yarrowdune-cli update --dir /games/wow --preload"}},
      {"restore",
       "Returns a client folder to the build it had before the launcher first changed it and removes the archives "
       "and index versions the launcher wrote; the next update brings it forward again.",
       "  yarrowdune-cli restore --dir DIR\n",
       {{"--dir DIR", "the game client's folder, the one with .build.info", "required"}},
       {"yarrowdune-cli restore --dir /games/wow"}},
      {"publish",
       "Writes the whole patch server tree of one build into DIR (blobs, build config, executables, news and status "
       "samples) and its manifest last, so players never see a half-published build; with --refresh it signs the "
       "current build again under the next serial, reading no blob; with --preload it announces the next build for "
       "launchers to pre-load, and --release makes that build current.",
       "  yarrowdune-cli publish --out DIR --build-config FILE [--blob FILE[=NAME]]... [--exe FILE]\n"
       "                         [--launcher FILE] [--message TEXT] [--mirror URL]... [--cache DIR] [--jobs N] "
       "[--log FILE]\n"
       "                         [--sign KEYFILE [--expires DAYS | --no-expiry] [--previous-key KEY]] [--channel NAME]\n"
       "  yarrowdune-cli publish --refresh --out DIR --sign KEYFILE [--expires DAYS | --no-expiry] [--channel NAME]\n"
       "                         [--log FILE]\n"
       "  yarrowdune-cli publish --again SERIAL --out DIR --sign KEYFILE [--expires DAYS | --no-expiry]\n"
       "                         [--previous-key KEY] [--channel NAME] [--log FILE]\n"
       "  yarrowdune-cli publish --preload [--release-at TIME] --out DIR --build-config FILE --sign KEYFILE [OPTION]...\n"
       "  yarrowdune-cli publish --release --out DIR --sign KEYFILE [--expires DAYS | --no-expiry] [--channel NAME]\n",
       {
           {"--out DIR", "the tree the patch server serves, created when missing", "required"},
           {"--build-config FILE", "the build configuration file of the realm's client build; not with --refresh",
            "required"},
           {"--blob FILE[=NAME]",
            "a blob of the build, shown to players as NAME: a file that is not BLTE yet is encoded, a .blte file "
            "checked and copied unchanged; give it once per blob",
            "default: no blob, which publishes with a warning; NAME: the file's name"},
           {"--exe FILE", "the realm's game executable",
            "default: the previous build's, carried over but never across a change of key; a build without one is "
            "refused"},
           {"--launcher FILE", "the Windows Launcher.exe that players' launchers replace themselves with",
            "default: the previous build's, carried over but never across a change of key; none if it had none"},
           {"--message TEXT", "what the launcher's status line says after an update",
            "default: none, and the launcher says \"Ready to play\""},
           {"--mirror URL",
            "the base URL (http or https) of another static host with a copy of the tree, signed into the manifest; "
            "give it once per mirror at every publish",
            "default: none; --refresh keeps the list it finds"},
           {"--cache DIR", "the folder of input-cache.txt, which remembers the blob each input became",
            "default: KEYFILE.input-cache beside the key, or DIR.input-cache beside the tree when unsigned"},
           {"--jobs N",
            "how many threads compress and hash the chunks of a blob (1 to 256); the output is the same for any "
            "number",
            "default: one per core"},
           {"--sign KEYFILE", "the secret key (from keygen) that signs the manifest; required with --refresh",
            "default: unsigned, which a tree holding a signed manifest refuses"},
           {"--expires DAYS", days, "default: the previous build's expiry, kept; none for a tree's first build"},
           {"--no-expiry", "the manifest never expires, as with --expires 0", "default: the previous build's expiry"},
           {"--previous-key KEY",
            "the public key that signed the tree's last build, when --sign's key replaces it; nothing it signed is "
            "carried over",
            "default: the tree's last build must be signed by --sign's key"},
           {"--refresh", "signs the tree's current build again with the next serial and a new expiry, reading no blob",
            "default: a full publish"},
           {"--again SERIAL",
            "releases the build of launcher/history/SERIAL.signed again under the next serial, once its signer is "
            "trusted now and every file it names is in the tree intact: the way back from a broken build",
            "default: a full publish"},
           {"--preload",
            "announces the build in launcher/next.signed instead of making it current: its blobs and config go "
            "into the tree, its executables into launcher/next/, and launchers pre-load it while players play the "
            "current build; takes the options of a full publish",
            "default: the build becomes current"},
           {"--release-at TIME",
            "with --preload, when the build is to be released, in UTC (\"2027-03-12 18:00\"), for the launcher's "
            "page; publish --release still does the release",
            "default: not said"},
           {"--release",
            "makes the build that --preload announced current under the next serial, reading no blob, and takes "
            "the announcement away",
            "default: a full publish"},
           {"--channel NAME",
            "publishes into the test channel NAME (launcher/channels/NAME/: its own manifest, serial, history and "
            "executables, the realm's blobs), which only players who opted in take; NAME is 1 to 32 lower-case "
            "letters, digits, - or _",
            "default: the realm's current build"},
           {"--log FILE",
            "appends time-stamped lines of what the command did to FILE for support (each failed request, retry and "
            "fall-back, the outcome; never a key or the command line), keeping its last 1 MiB and moving older lines "
            "to FILE.1",
            "default: no log"},
       },
       {"yarrowdune-cli publish --out /srv/yarrowdune --build-config build.config --sign /root/yarrowdune-realm.key "
        "\\\n      --blob patch-1.bin=Patch --exe Wow-64_Custom.exe --launcher Launcher.exe --expires 7",
        "yarrowdune-cli publish --refresh --out /srv/yarrowdune --sign /root/yarrowdune-realm.key --expires 7",
        "yarrowdune-cli publish --again 6 --out /srv/yarrowdune --sign /root/yarrowdune-realm.key",
        "yarrowdune-cli publish --preload --release-at \"2027-03-12 18:00\" --out /srv/yarrowdune "
        "--build-config build.config \\\n      --sign /root/yarrowdune-realm.key --blob patch-2.bin=Patch",
        "yarrowdune-cli publish --release --out /srv/yarrowdune --sign /root/yarrowdune-realm.key",
        "yarrowdune-cli publish --channel beta --out /srv/yarrowdune --build-config build.config "
        "--sign /root/yarrowdune-realm.key \\\n      --blob patch-2.bin=Patch --exe Wow-64_Custom.exe"}},
      {"mirrors",
       "Asks every mirror of the tree's current build for every blob (a one-byte range each) and prints, per "
       "mirror, how many it holds and which are missing or of another size; exits 1 when any mirror is behind or "
       "down.",
       "  yarrowdune-cli mirrors --out DIR [--cacert FILE]\n",
       {
           {"--out DIR", "the published tree whose manifest lists the mirrors", "required"},
           {"--cacert FILE", "trusts the certificate authorities of this PEM file instead of the system's (not on Windows)",
            "default: the system's"},
       },
       {"yarrowdune-cli mirrors --out /srv/yarrowdune"}},
      {"prune",
       "Removes the blob and config files that none of the last N builds uses, and their history beyond them, "
       "so players part-way through an update to a kept build still finish it.",
       "  yarrowdune-cli prune --out DIR --keep N [--dry-run]\n",
       {
           {"--out DIR", "the published tree", "required"},
           {"--keep N", "how many of the latest builds keep their files: 1 or more (keep at least 2)", "required"},
           {"--dry-run", "lists what would go and the space freed, removing nothing", "default: removes them"},
       },
       {"yarrowdune-cli prune --out /srv/yarrowdune --keep 3 --dry-run"}},
      {"verify",
       "Checks a client folder's index files and archives and prints each problem; exits 1 when there is one.",
       "  yarrowdune-cli verify --dir DIR [--deep [all]]\n",
       {
           {"--dir DIR", "the game client's folder, the one with .build.info", "required"},
           {"--deep [all]", "also reads and checks the blobs the launcher added; with all, every blob",
            "default: entry headers only, no blob read"},
       },
       {"yarrowdune-cli verify --dir /games/wow --deep"}},
      {"keygen",
       "Makes a new Ed25519 signing key, readable by its owner alone, and prints its public half: the line a "
       "launcher is built with (-DYD_MANIFEST_KEY=...).",
       "  yarrowdune-cli keygen --out KEYFILE\n",
       {{"--out KEYFILE", "where the secret key goes; an existing file is never replaced", "required"}},
       {"yarrowdune-cli keygen --out /root/yarrowdune-realm.key"}},
      {"keys",
       "Signs the realm's keys document (launcher/keys.signed) with its root key: the release keys that sign "
       "manifests, and a hand-over to a new root.",
       "  yarrowdune-cli keys --out DIR --root KEYFILE [--new-root KEYFILE] [--release KEY]... [--expires DAYS]\n",
       {
           {"--out DIR", "the published tree", "required"},
           {"--root KEYFILE", "the secret root key: the one launchers are built with, or the last root handed over to",
            "required"},
           {"--new-root KEYFILE", "a new root that the root hands over to; it signs the document",
            "default: the root stays"},
           {"--release KEY", "a public key (ed25519:...) that may sign manifests; give it once per key",
            "default: none, and the root alone signs manifests"},
           {"--expires DAYS",
            "launchers refuse the document and the release keys it names DAYS days (1 or more) after the run",
            "default: never"},
       },
       {"yarrowdune-cli keys --out /srv/yarrowdune --root /offline/yarrowdune-root.key --release ed25519:3d40...660c"}},
  };
}

}  // namespace

// Gives out the one shared table. When a command throws helpRequested, main gets here through
// helpOf, which compares names from the front and takes the first match: for "keys" it passes
// seven entries and stops at the eighth. main uses the entry it gets directly, so each word in
// commands() must have an entry here with exactly the same spelling. A command that is added or
// renamed there has to be added or renamed here in the same change.
const std::vector<commandHelp>& commandHelps() {
  // Built on the first call and not at program start, because makeHelps reads server, portal and
  // manifestKey, which are defined outside this file. The language does not fix the order in which
  // globals of different files are set up at run time, so a global table here could read them too
  // early. Later calls reuse the finished table, and if two threads made the first call together,
  // the language would still have it built once.
  static const std::vector<commandHelp> all = makeHelps();
  // A reference and not a copy: helpOf returns a pointer to a single entry, which stays valid
  // after the call because the table is static, const and so never resized. If this returned by
  // value, helpOf would walk a temporary and its pointer would be left aimed at a destroyed entry.
  return all;
}

}  // namespace yd
