#include "graph/content_records.h"

namespace lumora::graph {

using core::json::field;
using core::json::Record;
using core::json::Tag;

#define F(T, m) field(#m, &T::m)

const Record<GraphEmailAddressInner>& json_record(Tag<GraphEmailAddressInner>) {
    using T = GraphEmailAddressInner;
    static const Record<T> r("GraphEmailAddressInner", F(T, name), F(T, address));
    return r;
}
const Record<GraphRecipient>& json_record(Tag<GraphRecipient>) {
    static const Record<GraphRecipient> r("GraphRecipient", F(GraphRecipient, emailAddress));
    return r;
}
const Record<GraphMessageBody>& json_record(Tag<GraphMessageBody>) {
    static const Record<GraphMessageBody> r("GraphMessageBody", F(GraphMessageBody, contentType),
                                            F(GraphMessageBody, content));
    return r;
}
const Record<GraphMessage>& json_record(Tag<GraphMessage>) {
    using T = GraphMessage;
    static const Record<T> r("GraphMessage", F(T, id), F(T, subject), F(T, bodyPreview), F(T, body), F(T, from),
                             F(T, toRecipients), F(T, ccRecipients), F(T, receivedDateTime), F(T, sentDateTime),
                             F(T, hasAttachments), F(T, importance), F(T, isRead), F(T, categories),
                             F(T, conversationId), F(T, webLink), F(T, lastModifiedDateTime), F(T, changeKey));
    return r;
}
const Record<MailFolder>& json_record(Tag<MailFolder>) {
    using T = MailFolder;
    static const Record<T> r("MailFolder", F(T, id), F(T, displayName), F(T, parentFolderId),
                             F(T, childFolderCount).or_default(), F(T, unreadItemCount).or_default(),
                             F(T, totalItemCount).or_default(), F(T, sizeInBytes), F(T, isHidden).or_default());
    return r;
}

const Record<GraphUser>& json_record(Tag<GraphUser>) {
    using T = GraphUser;
    static const Record<T> r("GraphUser", F(T, id), F(T, displayName), F(T, mail), F(T, userPrincipalName),
                             F(T, jobTitle), F(T, department), F(T, officeLocation), F(T, businessPhones),
                             F(T, mobilePhone), F(T, givenName), F(T, surname), F(T, companyName), F(T, city),
                             F(T, country));
    return r;
}
const Record<ScoredEmailAddress>& json_record(Tag<ScoredEmailAddress>) {
    static const Record<ScoredEmailAddress> r("ScoredEmailAddress", F(ScoredEmailAddress, address),
                                              F(ScoredEmailAddress, relevanceScore));
    return r;
}
const Record<PersonType>& json_record(Tag<PersonType>) {
    static const Record<PersonType> r("PersonType", field("class", &PersonType::class_), F(PersonType, subclass));
    return r;
}
const Record<GraphPerson>& json_record(Tag<GraphPerson>) {
    using T = GraphPerson;
    static const Record<T> r("GraphPerson", F(T, id), F(T, displayName), F(T, givenName), F(T, surname),
                             F(T, scoredEmailAddresses), F(T, jobTitle), F(T, department), F(T, officeLocation),
                             F(T, personType), F(T, companyName));
    return r;
}

const Record<DriveItemHashes>& json_record(Tag<DriveItemHashes>) {
    using T = DriveItemHashes;
    static const Record<T> r("DriveItemHashes", F(T, quickXorHash), F(T, sha1Hash), F(T, sha256Hash));
    return r;
}
const Record<DriveItemFile>& json_record(Tag<DriveItemFile>) {
    static const Record<DriveItemFile> r("DriveItemFile", F(DriveItemFile, mimeType), F(DriveItemFile, hashes));
    return r;
}
const Record<DriveItemFolder>& json_record(Tag<DriveItemFolder>) {
    static const Record<DriveItemFolder> r("DriveItemFolder", F(DriveItemFolder, childCount));
    return r;
}
const Record<DriveItemParentReference>& json_record(Tag<DriveItemParentReference>) {
    using T = DriveItemParentReference;
    static const Record<T> r("DriveItemParentReference", F(T, id), F(T, path), F(T, driveId), F(T, driveType));
    return r;
}
const Record<DriveItem>& json_record(Tag<DriveItem>) {
    using T = DriveItem;
    static const Record<T> r("DriveItem", F(T, id), F(T, name), F(T, size), F(T, lastModifiedDateTime),
                             F(T, createdDateTime), F(T, webUrl), F(T, file), F(T, folder), F(T, parentReference),
                             field("@microsoft.graph.downloadUrl", &T::downloadUrl),
                             field("@odata.type", &T::odataType), F(T, deleted));
    return r;
}
const Record<DriveDeltaItem>& json_record(Tag<DriveDeltaItem>) {
    using T = DriveDeltaItem;
    static const Record<T> r("DriveDeltaItem", F(T, id), F(T, name), F(T, size), F(T, lastModifiedDateTime),
                             F(T, createdDateTime), F(T, webUrl), F(T, file), F(T, folder), F(T, parentReference),
                             F(T, deleted));
    return r;
}

const Record<ChatMessageInfo>& json_record(Tag<ChatMessageInfo>) {
    using T = ChatMessageInfo;
    static const Record<T> r("ChatMessageInfo", F(T, id), F(T, createdDateTime), F(T, isDeleted), F(T, body));
    return r;
}
const Record<Chat>& json_record(Tag<Chat>) {
    using T = Chat;
    static const Record<T> r("Chat", F(T, id), F(T, chatType), F(T, topic), F(T, webUrl), F(T, createdDateTime),
                             F(T, lastUpdatedDateTime), F(T, lastMessagePreview));
    return r;
}
const Record<Team>& json_record(Tag<Team>) {
    using T = Team;
    static const Record<T> r("Team", F(T, id), F(T, displayName), F(T, description), F(T, webUrl),
                             F(T, createdDateTime));
    return r;
}
const Record<Channel>& json_record(Tag<Channel>) {
    using T = Channel;
    static const Record<T> r("Channel", F(T, id), F(T, displayName), F(T, description), F(T, webUrl));
    return r;
}
const Record<ChatMember>& json_record(Tag<ChatMember>) {
    static const Record<ChatMember> r("ChatMember", F(ChatMember, id), F(ChatMember, displayName),
                                      F(ChatMember, email));
    return r;
}
const Record<UserIdentity>& json_record(Tag<UserIdentity>) {
    static const Record<UserIdentity> r("UserIdentity", F(UserIdentity, id), F(UserIdentity, displayName));
    return r;
}
const Record<MessageFrom>& json_record(Tag<MessageFrom>) {
    static const Record<MessageFrom> r("MessageFrom", F(MessageFrom, user));
    return r;
}
const Record<MessageBody>& json_record(Tag<MessageBody>) {
    static const Record<MessageBody> r("MessageBody", F(MessageBody, contentType), F(MessageBody, content));
    return r;
}
const Record<MessageAttachment>& json_record(Tag<MessageAttachment>) {
    using T = MessageAttachment;
    static const Record<T> r("MessageAttachment", F(T, id), F(T, contentType), F(T, name), F(T, contentUrl));
    return r;
}
const Record<TeamsMessage>& json_record(Tag<TeamsMessage>) {
    using T = TeamsMessage;
    static const Record<T> r("TeamsMessage", F(T, id), F(T, from), F(T, body), F(T, createdDateTime),
                             F(T, lastModifiedDateTime), F(T, webUrl), F(T, attachments), F(T, importance),
                             F(T, deletedDateTime));
    return r;
}

const Record<Notebook>& json_record(Tag<Notebook>) {
    using T = Notebook;
    static const Record<T> r("Notebook", F(T, id), F(T, displayName), F(T, createdDateTime),
                             F(T, lastModifiedDateTime), F(T, isDefault), F(T, userRole), F(T, isShared),
                             F(T, sectionsUrl), F(T, sectionGroupsUrl), F(T, self));
    return r;
}
const Record<Section>& json_record(Tag<Section>) {
    using T = Section;
    static const Record<T> r("Section", F(T, id), F(T, displayName), F(T, createdDateTime),
                             F(T, lastModifiedDateTime), F(T, isDefault), F(T, pagesUrl), F(T, self));
    return r;
}
const Record<OneNoteClientUrl>& json_record(Tag<OneNoteClientUrl>) {
    static const Record<OneNoteClientUrl> r("OneNoteClientUrl", F(OneNoteClientUrl, href));
    return r;
}
const Record<OneNoteWebUrl>& json_record(Tag<OneNoteWebUrl>) {
    static const Record<OneNoteWebUrl> r("OneNoteWebUrl", F(OneNoteWebUrl, href));
    return r;
}
const Record<PageLinksRecord>& json_record(Tag<PageLinksRecord>) {
    static const Record<PageLinksRecord> r("PageLinks", F(PageLinksRecord, oneNoteClientUrl),
                                           F(PageLinksRecord, oneNoteWebUrl));
    return r;
}
const Record<Page>& json_record(Tag<Page>) {
    using T = Page;
    static const Record<T> r("Page", F(T, id), F(T, title), F(T, createdDateTime), F(T, lastModifiedDateTime),
                             F(T, level), F(T, contentUrl), F(T, self), F(T, links));
    return r;
}

#undef F

}  // namespace lumora::graph
