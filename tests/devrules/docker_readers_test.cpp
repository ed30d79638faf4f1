/*
 * Checks the readers that turn Docker's output and disk files into values: context lists, disk use
 * reports, sizes, dates, names, command failures and the disk images under a home. The parsers get
 * literal text, the client gets a fake runner with prepared answers instead of a real docker
 * command, and the disk finders get a temporary folder. Context lists are read strictly, so one
 * bad line rejects them all. Disk use reports are read leniently, and a value that can't be read
 * becomes nullopt rather than zero.
 */
#include "core/devrules/docker_client.h"
#include "core/devrules/docker_context.h"
#include "core/devrules/docker_disk.h"
#include "core/devrules/docker_usage.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Strings = std::vector<std::string>;

TEST(DockerContext, ParsesStrictlyAndNamesEngines) {
    // Three good lines with a blank one between them, which is skipped. Current counts when it is
    // a JSON true: the string "true" on the second line and the missing field on the third both
    // give false.
    const std::string good = R"({"Name":"default","DockerEndpoint":"unix:///var/run/docker.sock","Current":true})"
                             "\n  \n"
                             R"({"Name":"colima","DockerEndpoint":"unix:///Users/ann/.colima/default/docker.sock","Current":"true"})"
                             "\n" R"({"Name":"remote","DockerEndpoint":""})" "\n";
    EXPECT_EQ(DockerContext::parse(good),
              (std::vector<DockerContext>{{"default", "unix:///var/run/docker.sock", true},
                                          {"colima", "unix:///Users/ann/.colima/default/docker.sock", false},
                                          {"remote", "", false}}));
    // Empty output is a valid list with no contexts, which differs from the nullopt for output
    // that can't be parsed.
    EXPECT_EQ(DockerContext::parse(""), std::vector<DockerContext>{});
    // Each of these puts one bad line after three good ones: an array, an empty name, a numeric
    // name, a missing endpoint and cut-off JSON. The good lines are not returned on their own.
    for (const std::string& bad : {good + "[]\n", good + R"({"Name":"","DockerEndpoint":"x"})",
                                   good + R"({"Name":3,"DockerEndpoint":"x"})", good + R"({"Name":"a"})", good + "{"})
        EXPECT_EQ(DockerContext::parse(bad), std::nullopt) << bad;

    EXPECT_EQ((DockerContext{"d", "unix:///var/run/docker.sock", false}.socketPath()), "/var/run/docker.sock");
    EXPECT_EQ((DockerContext{"d", "unix://docker.sock", false}.socketPath()), std::nullopt);
    EXPECT_EQ((DockerContext{"d", "tcp://1.2.3.4:2375", false}.socketPath()), std::nullopt);
    struct Case {
        DockerContext context;
        std::optional<std::string> resolved;
        std::string name;
    };
    // The middle value is the socket's resolved path, which tells more than the endpoint: /x.sock
    // says nothing, but its target in .orbstack names the engine. The context's own name decides
    // when the path gives no hint, so colima-work at /elsewhere.sock is "Colima (work)". The
    // profile named default gets no brackets.
    const std::vector<Case> names{
        {{"default", "unix:///x.sock", false}, "/Users/ann/.orbstack/run/docker.sock", "OrbStack"},
        {{"default", "tcp://h:1", false}, std::nullopt, "Docker (default)"},
        {{"colima-work", "unix:///elsewhere.sock", false}, std::nullopt, "Colima (work)"},
        // The socket's Colima folder is looked at before the name desktop-linux.
        {{"desktop-linux", "unix:///Users/ann/.colima/x/docker.sock", false}, std::nullopt, "Colima (x)"},
        {{"desktop-linux", "unix:///var/run/docker.sock", false}, std::nullopt, "Docker Desktop"},
        {{"default", "unix:///Users/ann/.colima/default/docker.sock", false}, std::nullopt, "Colima"},
        {{"colima", "unix:///Users/ann/.orbstack/run/docker.sock", false}, std::nullopt, "OrbStack"},
        {{"x", "unix:///Users/ann/.colima/work/docker.sock", false}, std::nullopt, "Colima (work)"},
        {{"default", "unix:///Users/ann/.docker/run/docker.sock", false}, std::nullopt, "Docker Desktop"},
        {{"y", "unix:///Users/ann/.rd/docker.sock", false}, std::nullopt, "Rancher Desktop"},
        {{"rancher-desktop", "", false}, std::nullopt, "Rancher Desktop"},
    };
    for (const auto& c : names) EXPECT_EQ(c.context.engineName(c.resolved), c.name) << c.context.name;
}

TEST(DockerUsage, ParsesLeniently) {
    // One known section is enough for a valid report, even when it is empty.
    EXPECT_EQ(DockerUsage::parse(R"({"Images": []})"), DockerUsage{});
    // Returns "parsed" when nothing is thrown, so a missing error shows up as a plain text
    // mismatch.
    auto message = [](std::string_view bytes) {
        try {
            DockerUsage::parse(bytes);
        } catch (const DockerUsage::ParseError& error) {
            return std::string(error.what());
        }
        return std::string("parsed");
    };
    // Containers alone don't make a report: images, volumes or build cache must be there. The
    // message differs from the one for text that isn't a JSON object.
    EXPECT_EQ(message(R"({"Containers": []})"), "Docker's disk use had no images, volumes or build cache in it.");
    EXPECT_EQ(message("not json"), "Docker's disk use wasn't in the expected format.");
    EXPECT_EQ(message("[]"), "Docker's disk use wasn't in the expected format.");

    // The rows mix numbers, strings and missing fields on purpose. Rows with the same ID belong to
    // one image, one row for each tag, and the two rows with an empty or missing ID are dropped,
    // so six rows make two images.
    const std::string df = R"json({
      "Images": [
        {"ID":"sha256:aaa","Repository":"app","Tag":"1","Containers":"0","Size":"1.5GB","UniqueSize":"512kB","CreatedSince":"3 weeks ago"},
        {"ID":"sha256:aaa","Repository":"app","Tag":"latest","Containers":2,"Size":"9GB"},
        {"ID":"sha256:bbb","Repository":"<none>","Tag":"<none>","Containers":"1"},
        {"ID":"sha256:bbb","Repository":"base","Tag":"<none>"},
        {"ID":"","Repository":"skip"},
        {"Repository":"skip"}
      ],
      "BuildCache": [{"CacheType":"regular","InUse":"true","Shared":false,"Size":"3.2MiB",
                      "LastUsedAt":"2024-05-01 10:20:30.123456789 +0200 CEST","LastUsedSince":"2 days ago"}],
      "Volumes": [{"Name":"db","Links":1.0,"Size":"12 B"}, {"Links":"x"}],
      "Containers": [{"Names":"web","State":"Running"}, {"Names":"old","Status":"Up 3 hours"},
                     {"Names":"gone","Status":"Exited (0)"}]
    })json";
    const DockerUsage usage = DockerUsage::parse(df);
    ASSERT_EQ(usage.images.size(), 2u);
    // The rows for aaa are merged: both tags are kept, the repository is listed once, the first
    // row's 1.5GB wins over the later 9GB, and the container count is 2 although the first row
    // says 0.
    EXPECT_EQ(usage.images[0], (DockerUsage::Image{"sha256:aaa", {"app:1", "app:latest"}, {"app"}, 2, 1'500'000'000,
                                                   512'000, "3 weeks ago"}));
    EXPECT_EQ(usage.images[1], (DockerUsage::Image{"sha256:bbb", {}, {"base"}, std::nullopt, std::nullopt,
                                                   std::nullopt, ""}));
    ASSERT_EQ(usage.buildCache.size(), 1u);
    // 3.2 MiB is 3.2 * 1,048,576 = 3,355,443.2 bytes, rounded to 3,355,443. The time 10:20:30 at
    // +0200 is 08:20:30 in UTC, with the fraction of a second dropped. InUse is accepted as the
    // string "true".
    EXPECT_EQ(usage.buildCache[0], (DockerUsage::BuildRecord{"", "regular", true, false, 3'355'443,
                                                             IsoDate::parse("2024-05-01T08:20:30Z"), "2 days ago"}));
    // A link count of 1.0 reads as 1, while "x" is unknown. Unlike an image without an ID, a
    // volume without a name stays in the list.
    EXPECT_EQ(usage.volumes, (std::vector<DockerUsage::Volume>{{"db", 1, 12}, {"", std::nullopt, std::nullopt}}));
    // State is compared without regard to case. When it is missing, a Status such as "Up 3 hours"
    // means running and "Exited (0)" does not.
    EXPECT_EQ(usage.containers, (std::vector<DockerUsage::Container>{{"web", true}, {"old", true}, {"gone", false}}));
}

TEST(DockerUsage, SmallReaders) {
    // Units with a plain prefix count in thousands and those with an "i" in 1024s; no unit means
    // bytes. "1.5G" fails for lack of the B, and 2.5 bytes round up to 3. 9.3e18 is above the
    // largest int64_t, about 9.22e18, so it gives nullopt instead of overflowing, as do 1e30PB and
    // nan.
    const std::vector<std::pair<std::optional<std::string>, std::optional<int64_t>>> sizes{
        {"1.5GB", 1'500'000'000}, {"512kB", 512'000}, {"3.2MiB", 3'355'443}, {"12 B", 12}, {"10", 10}, {"0B", 0},
        {"N/A", std::nullopt}, {"-1B", std::nullopt}, {"1.5G", std::nullopt}, {std::nullopt, std::nullopt},
        {"  ", std::nullopt}, {"nanB", std::nullopt}, {"1e30PB", std::nullopt}, {"9.3e18B", std::nullopt},
        {"2.5B", 3}, {"1e3kB", 1'000'000}};
    for (const auto& [text, bytes] : sizes) EXPECT_EQ(DockerSize::bytes(text), bytes) << text.value_or("(none)");
    EXPECT_EQ(DockerDate::parse("2024-05-01 10:20:30 +0000 UTC"), IsoDate::parse("2024-05-01T10:20:30Z"));
    // A time without an offset is refused instead of being taken as UTC, and the next case shows
    // that seconds are needed too.
    EXPECT_EQ(DockerDate::parse("2024-05-01 10:20:30"), std::nullopt);
    EXPECT_EQ(DockerDate::parse("2024-05-01 10:20 +0000"), std::nullopt);
    // A colon starts a tag when no slash follows it. In localhost:5000/app it belongs to the port
    // and stays, while localhost:5000/app:2 loses just the ":2". A digest is cut off at the @.
    for (const auto& [reference, repository] : std::vector<std::pair<std::string, std::string>>{
             {"nginx:1.25", "nginx"}, {"ghcr.io/team/app@sha256:0123", "ghcr.io/team/app"},
             {"localhost:5000/app", "localhost:5000/app"}, {"localhost:5000/app:2", "localhost:5000/app"}, {"app", "app"}})
        EXPECT_EQ(DockerUsage::repository(reference), repository);
    // The sha256: prefix goes first, then 12 characters are kept; a shorter ID stays whole.
    EXPECT_EQ((DockerUsage::Image{"sha256:0123456789abcdef0123"}.shortID()), "0123456789ab");
    EXPECT_EQ((DockerUsage::Image{"0123456789"}.shortID()), "0123456789");
    // A count may be a whole number in any of these forms, but 2.5 is unknown and is not rounded.
    // A flag accepts a boolean or the word in any case, and a null pointer, meaning no such field,
    // is false.
    nlohmann::json two = 2.0, text = "2", fraction = 2.5, yes = true, word = "TRUE";
    EXPECT_EQ(DockerUsage::count(&two), 2);
    EXPECT_EQ(DockerUsage::count(&text), 2);
    EXPECT_EQ(DockerUsage::count(&fraction), std::nullopt);
    EXPECT_TRUE(DockerUsage::flag(&yes));
    EXPECT_TRUE(DockerUsage::flag(&word));
    EXPECT_FALSE(DockerUsage::flag(nullptr));

    // The word must stand on its own within the name: "pinned" and "pin2" count as pin, but
    // "pinball" and "keepalive" don't match. "bak" is reported as backup, and case is ignored.
    const std::vector<std::pair<std::string, std::optional<std::string>>> words{
        {"myapp-backup:2024", "backup"}, {"db_bak:1", "backup"},   {"app:rollback-3", "rollback"},
        {"app:pinned", "pin"},           {"app:pin2", "pin"},      {"app:pinball", std::nullopt},
        {"keepalive:1", std::nullopt},   {"team/keep:latest", "keep"}, {"MyApp-BACKUP", "backup"}};
    for (const auto& [name, word] : words) EXPECT_EQ(DockerNames::protectedWord(name), word) << name;
    // The tag holds no protected word but the repository does, so both lists have to be searched.
    DockerUsage::Image image{"sha256:x", {"app:latest"}, {"app-backup"}};
    EXPECT_EQ(DockerNames::protectedWord(image), "backup");
    DockerUsage usage;
    usage.images.push_back({"sha256:x", {"app:1"}, {"app"}});
    // Names from a second source are merged into the image with the same ID: app:1 is already
    // there and isn't repeated, and app:2 is added after it.
    usage.add({{"sha256:x", {{"app:1", "app:2"}, {"app", "ghcr.io/app"}}}, {"sha256:y", {{"z:1"}, {"z"}}}});
    EXPECT_EQ(usage.images[0].references, (Strings{"app:1", "app:2"}));
    EXPECT_EQ(usage.images[0].repositories, (Strings{"app", "ghcr.io/app"}));
}

TEST(DockerClient, RunsDockerAndWordsItsFailures) {
    const fs::path docker = "/usr/local/bin/docker";
    auto fake = std::make_shared<FakeRunner>();
    DockerClient client{docker, fake, 60, "colima"};
    // The answer is tied to this exact argument list, so it also checks that --context comes
    // before the subcommand.
    fake->answer(docker, {"--context", "colima", "system", "df", "-v", "--format", "{{json .}}"},
                 FakeRunner::ok(R"({"Volumes":[]})"));
    EXPECT_TRUE(std::holds_alternative<DockerUsage>(client.usage()));
    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1u);
    // The variable keeps the Docker command's promotional hints out of the output that is parsed.
    EXPECT_EQ(calls[0].environment, (Environment{{"DOCKER_CLI_HINTS", "false"}}));
    EXPECT_EQ(calls[0].currentDirectory, std::nullopt);
    EXPECT_EQ(calls[0].timeout, 60);

    // Without a context no --context argument is passed, so the prepared arguments start with the
    // subcommand.
    client.context.reset();
    fake->answer(docker, {"context", "ls", "--format", "{{json .}}"}, FakeRunner::ok(""));
    EXPECT_EQ(std::get<0>(client.contexts()), std::vector<DockerContext>{});
    // Asking for the names of no images succeeds without starting docker: the two calls counted
    // below are the disk use report and the context list.
    EXPECT_TRUE((std::holds_alternative<std::map<std::string, DockerUsage::Names>>(client.names({}))));
    EXPECT_EQ(fake->calls().size(), 2u);

    // One line for each image with three tab-separated fields, the last two as JSON. The -- before
    // the IDs ends the options.
    const std::string format = "{{.Id}}\t{{json .RepoTags}}\t{{json .RepoDigests}}";
    fake->answer(docker, {"image", "inspect", "--format", format, "--", "sha256:a", "sha256:b"},
                 FakeRunner::ok("sha256:a\t[\"registry:5000/team/app:1.2\"]\t[\"team/app@sha256:0123\"]\n"
                                "sha256:b\tnull\tnull\n"));
    auto names = std::get<0>(client.names({"sha256:a", "sha256:b"}));
    // Repositories come from tags and digests alike. The tag gives registry:5000/team/app with its
    // port kept, and the digest gives team/app.
    EXPECT_EQ(names.at("sha256:a"), (DockerUsage::Names{{"registry:5000/team/app:1.2"}, {"registry:5000/team/app", "team/app"}}));
    // A JSON null means the image has no names, which is a proper answer and not a failure.
    EXPECT_EQ(names.at("sha256:b"), DockerUsage::Names{});
    fake->answer(docker, {"image", "inspect", "--format", format, "--", "sha256:a", "sha256:c"},
                 FakeRunner::ok("sha256:a\tnull\tnull\n"));
    // Two images were asked for and one came back. That fails as a whole, so an image with unread
    // names can't pass for one without names.
    EXPECT_EQ(std::get<1>(client.names({"sha256:a", "sha256:c"})),
              DockerClient::Failure::failed("docker image inspect left out some images."));
    // The last field is empty, which is not valid JSON, unlike the null above.
    fake->answer(docker, {"image", "inspect", "--format", format, "--", "sha256:a"}, FakeRunner::ok("sha256:a\tnull\t\n"));
    EXPECT_EQ(std::get<1>(client.names({"sha256:a"})),
              DockerClient::Failure::failed("docker image inspect wasn't in the expected format."));

    using F = DockerClient::Failure;
    // The timeout must win over the error text, which would otherwise be reported as the reason.
    ProcessResult timedWithError = FakeRunner::timedOut();
    timedWithError.stderrBytes = "Cannot connect";
    // The daemon's wording counts when docker ran and exited with an error, in any case, but not
    // when docker couldn't be started. Other error text is trimmed and shown, with control bytes
    // written out as \x1b or \x07 so that they can't steer a terminal. With no text at all, the
    // exit status is given.
    const std::vector<std::pair<ProcessResult, F>> failures{
        {timedWithError, F::timedOut()},
        {FakeRunner::launchFailure("Cannot connect to the Docker daemon"), F::failed("docker couldn't be started.")},
        {FakeRunner::failed(1, "CANNOT CONNECT TO THE DOCKER DAEMON at unix:///x. Is the docker daemon running?\n"),
         F::notRunning()},
        {FakeRunner::failed(1, "error during connect: this error"), F::notRunning()},
        {FakeRunner::failed(1, "  \n permission denied \n"), F::failed("permission denied")},
        {FakeRunner::failed(1, "no such image: x\x1b]0;PWNED\x07\n"), F::failed("no such image: x\\x1b]0;PWNED\\x07")},
        {FakeRunner::failed(125), F::failed("docker exited with status 125.")},
    };
    for (const auto& [result, expected] : failures) EXPECT_EQ(DockerClient::failure(result), expected);
}

TEST(DockerDisks, FindsDesktopAndColimaDisks) {
    TempDir dir("disks");
    const fs::path home = dir / "home";
    // The path may follow --disk as its own argument, follow an equals sign, or stand as file=
    // inside a comma-separated drive option.
    EXPECT_EQ(DockerDisk::fromArguments({"vm", "--disk", "/Volumes/Fast/Docker.raw"}), "/Volumes/Fast/Docker.raw");
    EXPECT_EQ(DockerDisk::fromArguments({"-drive", "if=virtio,file=/x/Docker.qcow2,format=raw"}), "/x/Docker.qcow2");
    EXPECT_EQ(DockerDisk::fromArguments({"--disk=/x/Docker.raw"}), "/x/Docker.raw");
    // The file name has to be one that Docker uses for its disk, so other.img is passed over. A
    // --disk with nothing after it must not read past the end of the list.
    EXPECT_EQ(DockerDisk::fromArguments({"--disk", "/x/other.img"}), std::nullopt);
    EXPECT_EQ(DockerDisk::fromArguments({"--disk"}), std::nullopt);

    const fs::path data = home / DockerDisk::defaultFolder;
    makeFolder(data);
    // A sparse disk: large size, little written.
    int fd = ::open((data / "Docker.qcow2").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length to 64 GiB without writing any data, so the test needs hardly any space.
    ASSERT_EQ(::ftruncate(fd, 64LL << 30), 0);
    ::close(fd);
    makeFile(dir / "elsewhere.raw", 10);
    // A link named Docker.raw sits beside the real Docker.qcow2, and the lookup below has to pass
    // over it.
    makeSymlink(dir / "elsewhere.raw", data / "Docker.raw");
    makeFile(dir / "fast/Docker.raw", 10);
    EXPECT_EQ(DockerDisk::find(home, {}), data / "Docker.qcow2");
    // A disk named in a process's arguments comes before the default folder, but only if it
    // exists: the missing one on the next line falls back to the default.
    EXPECT_EQ(DockerDisk::find(home, {{"--disk", (dir / "fast/Docker.raw").string()}}), dir / "fast/Docker.raw");
    EXPECT_EQ(DockerDisk::find(home, {{"--disk", (dir / "missing/Docker.raw").string()}}), data / "Docker.qcow2");

    const fs::path colima = home / ".colima";
    makeFile(colima / "_lima/colima/basedisk", 1);
    makeFile(colima / "_lima/colima/diffdisk", 1);
    makeFile(colima / "_lima/colima-work/diffdisk", 1);
    // This folder and the empty one next to it hold no disk file, so they must not produce
    // entries.
    makeFolder(colima / "_lima/_config");
    makeFolder(colima / "_lima/empty");
    makeFile(colima / "_disks/colima-data/datadisk", 1);
    // A relative COLIMA_HOME is ignored and the .colima folder in the home is used. The absolute
    // one in the last check is taken as it stands.
    const auto disks = ColimaDisks::find(home, {{"COLIMA_HOME", "relative"}});
    // The folder "colima" is the default profile and gets no brackets; "colima-work" becomes
    // "(work)". A profile's base and diff disks form one entry, and the flag is true for the
    // separate data disk.
    EXPECT_EQ(disks, (std::vector<ColimaDisks::Disk>{
                         {"Colima's disk image", {colima / "_lima/colima/basedisk", colima / "_lima/colima/diffdisk"}, false},
                         {"Colima's disk image (work)", {colima / "_lima/colima-work/diffdisk"}, false},
                         {"Colima's data disk (data)", {colima / "_disks/colima-data/datadisk"}, true}}));
    EXPECT_EQ(ColimaDisks::folder(home, {{"COLIMA_HOME", "/c"}}), fs::path("/c"));
}
