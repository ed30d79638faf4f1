/*
 * Holds a fixed table of advice on shrinking big stores by hand, and looks entries up in it.
 * Everything is text to be shown: nothing here measures, opens or deletes anything. The table is
 * built on first use and then shared read-only, and lookup is a linear scan over that same table,
 * so pointers it hands out refer to the shared entries rather than to copies. The ids tie the
 * table to the rest of the program: StoreTotals::measure looks up a guide by a place's id to get
 * the title it reports as progress, so an id changed here has to change in StoreTotals::places()
 * too.
 */
#include "core/space/store_guides.h"

namespace tesset::StoreGuides {

// Each row fills StoreGuide by position: id, title, holds, steps, cost, comesBack, learnMore. Six
// of the seven are text or optional text, so swapping two of them, say cost and comesBack, still
// compiles and shows the wrong sentence under the wrong heading. Steps sit in their own inner
// braces, and neighbouring literals without a comma join into one string. The "photos" row
// therefore has two steps, while the single step of "vms" is written as two literals. Dropping a
// comma between steps would quietly merge them. A row without a help page ends in std::nullopt.
const std::vector<StoreGuide>& all() {
    // As a function-local static, the table is built on the first call, and the language makes
    // concurrent first calls wait for that one construction. Being const, it can be read from
    // several threads afterwards without a lock. The last row builds one step at run time from
    // storagePath, giving "System Settings › General › Storage › Empty Trash Automatically."; the
    // std::string conversion is needed because a string_view can't be added to a literal with +.
    // Several other rows spell the same menu path out, so a change to storagePath alone doesn't
    // reach them.
    static const std::vector<StoreGuide> guides{
        {"photos", "Photos", "Your photos and videos.",
         {"With iCloud Photos on: Photos \u203A Settings \u203A iCloud \u203A Optimize Mac Storage.",
          "Or move the whole library to an external drive, which frees it all from this Mac."},
         "Optimize deletes nothing, but it only acts when this Mac is short of space, so free space may not change "
         "today. Moving the library means the drive has to be connected to use it.",
         "Download Originals to this Mac brings full-size copies back.",
         "https://support.apple.com/en-us/HT201517"},
        {"messages", "Messages", "Photos, videos and files in your conversations.",
         {"System Settings \u203A General \u203A Storage \u203A Messages lists large attachments to review.",
          "Or in a conversation, select items and use Delete Attachment."},
         "With Messages in iCloud, what you delete goes from every device. Changing Keep Messages from Forever removes "
         "old conversations and attachments for good, so it's not suggested here.",
         "From Recently Deleted, for 30 days.", std::nullopt},
        {"backups", "iPhone and iPad backups", "Backups made to this Mac.",
         {"System Settings \u203A General \u203A Storage \u203A iOS Files.",
          "Or connect the device with a cable, select it in Finder, then General \u203A Manage Backups, and "
          "Control-click a backup \u203A Delete."},
         "Apple warns a deleted backup can't be recovered, and an old one may be your only copy of an old phone. Keep "
         "the newest one for each device.",
         "It doesn't. Backing up the device makes a new one.", "https://support.apple.com/en-us/HT204215"},
        {"mail", "Mail", "Your mail and its attachments.",
         {"In Mail: Mailbox \u203A Erase Junk Mail, and Mailbox \u203A Erase Deleted Items.",
          "Mail \u203A Settings \u203A General \u203A Remove unedited downloads: After Message is Deleted, or When "
          "Mail Quits. Attachments you saved elsewhere stay."},
         "Those messages go for good. Avoid Remove Attachments to save space: on most mail accounts it deletes them "
         "from the server as well.",
         "It doesn't.", std::nullopt},
        {"media", "Music, TV, Podcasts and Books", "What you downloaded to play offline.",
         {"In each app, Control-click what you've finished \u203A Remove Download. In Podcasts, look in the Downloaded "
          "tab.",
          "System Settings \u203A General \u203A Storage also offers this for Music, TV and Books."},
         "You'll need the internet to play it again. Files you added yourself may be the only copy, so remove only "
         "what you can download again.",
         "Download it again from the app.", std::nullopt},
        {"icloud", "iCloud Drive", "Local copies of files that are also in iCloud.",
         {"In Finder, Control-click something in iCloud Drive \u203A Remove Download.",
          "To let macOS do it when space is short: System Settings \u203A your name \u203A iCloud \u203A Drive "
          "\u203A Optimize Mac Storage."},
         "The file stays in iCloud, but you'll need the internet to open it, and Time Machine can't back up a removed "
         "download. Don't delete instead: that removes it everywhere.",
         "Opening it downloads it again.", std::nullopt},
        {"sounds", "GarageBand and Logic sounds", "Instruments and loops you downloaded.",
         {"System Settings \u203A General \u203A Storage \u203A Music Creation.",
          "Or in Logic: Sound Library \u203A Manage Packs."},
         "A song that uses a removed sound asks for it again.", "Download it again from the app.", std::nullopt},
        {"imovie", "iMovie", "Your movie projects and their clips.",
         {"Move the library to an external drive, which frees it all from this Mac."},
         "The drive has to be connected to edit those movies, and it may be your only copy until you back it up.",
         "Copy it back from the drive.", "https://support.apple.com/guide/imovie/welcome/mac"},
        {"vms", "Virtual machines",
         "The disks of virtual machines. They grow as the machine writes, and don't give space back by themselves.",
         {"In Parallels Desktop: File \u203A Free Up Disk Space, choose the machine, then Reclaim. It shuts the machine "
          "down first."},
         "Files inside aren't deleted. Don't stop it part-way: Parallels warns that can corrupt the machine.",
         "The disk grows again as the machine writes files.", std::nullopt},
        {"chats", "WhatsApp and Telegram", "Photos, videos and files from your chats, kept on this Mac.",
         {"In WhatsApp: Settings \u203A Storage and Data \u203A Manage Storage, then review the largest chats and "
          "files.",
          "In Telegram: Settings \u203A Advanced \u203A Manage Local Storage \u203A Clear All."},
         "In WhatsApp, what you delete there may be the only copy if you haven't backed it up. Telegram's clearing "
         "removes only the copy on this Mac.",
         "Telegram downloads it again when you open the chat. WhatsApp's comes back only from a backup.", std::nullopt},
        {"clouddrives", "OneDrive, Dropbox and Google Drive", "Local copies of files that are also in the cloud.",
         {"In Finder, Control-click a file or folder in the drive and choose the app's own option to keep it online "
          "only: Free Up Space in OneDrive, Make online-only in Dropbox, or Online only in Google Drive."},
         "You'll need the internet to open it. Don't delete instead: that removes it from the cloud and your other "
         "devices.",
         "Opening it downloads it again.", std::nullopt},
        {"intelligence", "Apple Intelligence",
         "Apple's on-device models, counted in System Data: up to about 7 GB on macOS 15.",
         {"System Settings \u203A Apple Intelligence & Siri, and turn Apple Intelligence off. It's the only way to "
          "free its models."},
         "Writing Tools, Image Playground and the rest stop working until you turn it on again. On macOS 27 its models "
         "stay either way.",
         "Turning it on downloads the models again.", std::nullopt},
        {"chromeai", "Chrome's on-device AI", "A model Chrome downloads for its AI features, often about 4 GB.",
         {"In Chrome: Settings \u203A System \u203A On-device AI, and turn it off, so Chrome doesn't download it "
          "again.",
          "Then remove it in Everything found, where it's listed as Chrome on-device AI model."},
         "Chrome's on-device AI features stop until you turn it on again.", "Turning it on downloads it again.",
         std::nullopt},
        {"snapshots", "Time Machine snapshots",
         "Copies Time Machine keeps on this Mac, about one an hour for a day. They can hold space you've freed until "
         "they go.",
         {"macOS removes them when space runs low, though not always: Disk Utility \u203A View \u203A Show APFS "
          "Snapshots, select one, and Delete. Keep the newest."},
         "There's no undo, and a deleted snapshot can't be restored from.",
         "Time Machine makes new ones as it backs up.", std::nullopt},
        {"trash", "Your Trash", "What you and other apps moved there.",
         {"Finder \u203A Empty Trash.",
          "To keep it small from now on: " + std::string(storagePath) + " \u203A Empty Trash Automatically."},
         "Emptying can't be undone. The automatic setting erases what's been in the Trash for more than 30 days.",
         "It doesn't, unless a backup has it.", std::nullopt},
    };
    // Hands out a reference to the one shared table, so calling this repeatedly costs no copying
    // of the texts.
    return guides;
}

// The pointer aims into the static table, so it stays valid until the program's statics are
// destroyed, and the caller must not free it. Ids are matched exactly, including case: "vms" is
// found as the ninth row, while "VMs" or an empty string gives null. Callers have to handle null,
// as StoreTotals::measure does by falling back to the id itself.
const StoreGuide* guide(const std::string& id) {
    // Iterating by reference matters: with a copy, the address returned below would dangle as soon
    // as the loop moved on.
    for (const StoreGuide& item : all()) {
        // The first match wins. The ids in the table are all different, so the order of rows
        // doesn't affect the result; a duplicate id would hide the later row.
        if (item.id == id) return &item;
    }
    return nullptr;
}

}  // namespace tesset::StoreGuides
