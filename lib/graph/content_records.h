// Graph records of mail, directory, OneDrive, Teams and OneNote, read from Graph's camelCase JSON.
//
// Mail recipients (`GraphRecipient`/`GraphEmailAddressInner`) are distinct from the calendar's `Recipient`; the
// 14-field directory user `GraphUser` is distinct from the sign-in's own profile record (auth/microsoft_user.h).
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "core/json/record.h"
#include "graph/calendar_records.h"

namespace lumora::graph {

// ---- Mail
struct GraphEmailAddressInner {
    OptText name;
    OptText address;
};
struct GraphRecipient {
    std::optional<GraphEmailAddressInner> emailAddress;
};
struct GraphMessageBody {
    OptText contentType;
    OptText content;
};
struct GraphMessage {
    std::string id;
    OptText subject;
    OptText bodyPreview;
    std::optional<GraphMessageBody> body;
    std::optional<GraphRecipient> from;
    std::optional<std::vector<GraphRecipient>> toRecipients;
    std::optional<std::vector<GraphRecipient>> ccRecipients;
    OptText receivedDateTime;
    OptText sentDateTime;
    std::optional<bool> hasAttachments;
    OptText importance;
    std::optional<bool> isRead;
    OptTexts categories;
    OptText conversationId;
    OptText webLink;
    OptText lastModifiedDateTime;
    OptText changeKey;  // changes with every change of the message
};
struct MailFolder {
    std::string id;
    std::string displayName;
    OptText parentFolderId;
    std::int32_t childFolderCount = 0;
    std::int32_t unreadItemCount = 0;
    std::int32_t totalItemCount = 0;
    std::optional<std::int64_t> sizeInBytes;
    bool isHidden = false;
};

// ---- Directory
struct GraphUser {
    std::string id;
    OptText displayName;
    OptText mail;
    OptText userPrincipalName;
    OptText jobTitle;
    OptText department;
    OptText officeLocation;
    OptTexts businessPhones;
    OptText mobilePhone;
    OptText givenName;
    OptText surname;
    OptText companyName;
    OptText city;
    OptText country;
};
struct ScoredEmailAddress {
    OptText address;
    std::optional<double> relevanceScore;
};
struct PersonType {
    OptText class_;
    OptText subclass;
};
struct GraphPerson {
    std::string id;
    OptText displayName;
    OptText givenName;
    OptText surname;
    std::optional<std::vector<ScoredEmailAddress>> scoredEmailAddresses;
    OptText jobTitle;
    OptText department;
    OptText officeLocation;
    std::optional<PersonType> personType;
    OptText companyName;
};

// ---- OneDrive
struct DriveItemHashes {
    OptText quickXorHash;
    OptText sha1Hash;
    OptText sha256Hash;
};
struct DriveItemFile {
    OptText mimeType;
    std::optional<DriveItemHashes> hashes;
};
struct DriveItemFolder {
    std::optional<std::int32_t> childCount;
};
struct DriveItemParentReference {
    OptText id;
    OptText path;
    OptText driveId;
    OptText driveType;
};
struct DriveItem {
    std::string id;
    std::string name;
    std::optional<std::int64_t> size;
    OptText lastModifiedDateTime;
    OptText createdDateTime;
    OptText webUrl;
    std::optional<DriveItemFile> file;
    std::optional<DriveItemFolder> folder;
    std::optional<DriveItemParentReference> parentReference;
    OptText downloadUrl;  // "@microsoft.graph.downloadUrl"
    OptText odataType;    // "@odata.type"
    std::optional<core::Json> deleted;
};
// An entry of a drive delta listing: as DriveItem, but a removed item may come without its name.
struct DriveDeltaItem {
    std::string id;
    OptText name;
    std::optional<std::int64_t> size;
    OptText lastModifiedDateTime;
    OptText createdDateTime;
    OptText webUrl;
    std::optional<DriveItemFile> file;
    std::optional<DriveItemFolder> folder;
    std::optional<DriveItemParentReference> parentReference;
    std::optional<core::Json> deleted;
};

// ---- Teams
struct MessageBody {
    std::string contentType;
    std::string content;
};
// The chat's newest message as the chat listing names it ("lastMessagePreview", with $expand).
struct ChatMessageInfo {
    OptText id;
    OptText createdDateTime;
    std::optional<bool> isDeleted;
    std::optional<MessageBody> body;
};
struct Chat {
    std::string id;
    std::string chatType;
    OptText topic;
    OptText webUrl;
    OptText createdDateTime;
    OptText lastUpdatedDateTime;
    std::optional<ChatMessageInfo> lastMessagePreview;
};
struct Team {
    std::string id;
    std::string displayName;
    OptText description;
    OptText webUrl;
    OptText createdDateTime;
};
struct Channel {
    std::string id;
    std::string displayName;
    OptText description;
    OptText webUrl;
};
struct ChatMember {
    OptText id;
    OptText displayName;
    OptText email;
};
struct UserIdentity {
    OptText id;
    OptText displayName;
};
struct MessageFrom {
    std::optional<UserIdentity> user;
};
struct MessageAttachment {
    OptText id;
    OptText contentType;
    OptText name;
    OptText contentUrl;
};
struct TeamsMessage {
    std::string id;
    std::optional<MessageFrom> from;
    MessageBody body;
    std::string createdDateTime;
    OptText lastModifiedDateTime;
    OptText webUrl;
    std::optional<std::vector<MessageAttachment>> attachments;
    OptText importance;
    OptText deletedDateTime;  // set on a message its sender deleted (its body is then empty)
};

// ---- OneNote
struct Notebook {
    std::string id;
    std::string displayName;
    std::string createdDateTime;
    std::string lastModifiedDateTime;
    std::optional<bool> isDefault;
    OptText userRole;
    std::optional<bool> isShared;
    OptText sectionsUrl;
    OptText sectionGroupsUrl;
    OptText self;
};
struct Section {
    std::string id;
    std::string displayName;
    std::string createdDateTime;
    std::string lastModifiedDateTime;
    std::optional<bool> isDefault;
    OptText pagesUrl;
    OptText self;
};
struct OneNoteClientUrl {
    std::string href;
};
struct OneNoteWebUrl {
    std::string href;
};
struct PageLinksRecord {
    std::optional<OneNoteClientUrl> oneNoteClientUrl;
    std::optional<OneNoteWebUrl> oneNoteWebUrl;
};
struct Page {
    std::string id;
    std::string title;
    std::string createdDateTime;
    std::string lastModifiedDateTime;
    std::optional<std::int32_t> level;
    OptText contentUrl;
    OptText self;
    std::optional<PageLinksRecord> links;
};

LUMORA_GRAPH_RECORD(GraphEmailAddressInner)
LUMORA_GRAPH_RECORD(GraphRecipient)
LUMORA_GRAPH_RECORD(GraphMessageBody)
LUMORA_GRAPH_RECORD(GraphMessage)
LUMORA_GRAPH_RECORD(MailFolder)
LUMORA_GRAPH_RECORD(GraphUser)
LUMORA_GRAPH_RECORD(ScoredEmailAddress)
LUMORA_GRAPH_RECORD(PersonType)
LUMORA_GRAPH_RECORD(GraphPerson)
LUMORA_GRAPH_RECORD(DriveItemHashes)
LUMORA_GRAPH_RECORD(DriveItemFile)
LUMORA_GRAPH_RECORD(DriveItemFolder)
LUMORA_GRAPH_RECORD(DriveItemParentReference)
LUMORA_GRAPH_RECORD(DriveItem)
LUMORA_GRAPH_RECORD(DriveDeltaItem)
LUMORA_GRAPH_RECORD(MessageBody)
LUMORA_GRAPH_RECORD(ChatMessageInfo)
LUMORA_GRAPH_RECORD(Chat)
LUMORA_GRAPH_RECORD(Team)
LUMORA_GRAPH_RECORD(Channel)
LUMORA_GRAPH_RECORD(ChatMember)
LUMORA_GRAPH_RECORD(UserIdentity)
LUMORA_GRAPH_RECORD(MessageFrom)
LUMORA_GRAPH_RECORD(MessageAttachment)
LUMORA_GRAPH_RECORD(TeamsMessage)
LUMORA_GRAPH_RECORD(Notebook)
LUMORA_GRAPH_RECORD(Section)
LUMORA_GRAPH_RECORD(OneNoteClientUrl)
LUMORA_GRAPH_RECORD(OneNoteWebUrl)
LUMORA_GRAPH_RECORD(PageLinksRecord)
LUMORA_GRAPH_RECORD(Page)

}  // namespace lumora::graph
