// One event through the table: details with their defaults read through the cache, the body with its inline
// pictures embedded (and what is refused there), the description cleaned, the free-text event search, and the web
// calendar address.
#include "calendar_commands_fixture.h"

namespace commands_test {
namespace {

using testing_support::ScriptedResponse;

// The body refers to five different content ids and to logo twice. Each id meets a different
// condition in the attachment list of the picture test, and the repeated logo shows that every
// occurrence is replaced, not just the first.
constexpr const char* event_with_pictures =
    R"({"id":"ev+1/x","subject":"Revisión","body":{"contentType":"html",
        "content":"<p><img src=\"cid:logo\"> <img src=\"cid:chart\"> <img src=\"cid:note\"> <img src=\"cid:bad\"> <img src=\"cid:evil\"> <img src=\"cid:logo\"></p>"}})";

// The cache window is checked from both sides: a read at 299 seconds is served without a request,
// while one at 300 seconds causes a second request.
TEST_F(CalendarCommandsTest, EventDetailsFillTheirDefaultsAndAreReadOnceWithinFiveMinutes) {
    sign_in();
    peer.json("/me/events/e1",
              R"({"id":"e1","subject":"Comité","bodyPreview":"Orden del día",
                  "start":{"dateTime":"2025-03-03T08:00:00.0000000","timeZone":"UTC"},
                  "attendees":[{"emailAddress":{"address":"eva@x"}},{"type":"optional"},
                               {"emailAddress":{"name":"Luis","address":"luis@x"},"type":"optional","status":{"response":"accepted"}}]})");
    // Missing parts do not all default alike. With no end in the reply, end_datetime becomes an
    // empty string but end_timezone becomes null. The first attendee has only an address, so its
    // name is empty, its type is required and its response is none.
    const core::Json expected = core::Json::parse(
        R"({"id":"e1","subject":"Comité","body_content":null,"body_preview":"Orden del día",
            "start_datetime":"2025-03-03T08:00:00.0000000","end_datetime":"","start_timezone":"UTC","end_timezone":null,
            "location":null,"is_all_day":false,"is_online_meeting":false,"online_meeting_url":null,"organizer_name":null,
            "organizer_email":null,
            "attendees":[{"name":"","email":"eva@x","attendee_type":"required","response":"none"},
                         {"name":"Luis","email":"luis@x","attendee_type":"optional","response":"accepted"}],
            "categories":[],"importance":"normal","sensitivity":"normal","show_as":"busy","web_link":null,
            "calendar_name":null,"is_shared_calendar":false})");
    EXPECT_EQ(value("calendar_get_event_details", {{"eventId", "e1"}}), expected);
    clock->advance(std::chrono::seconds(299));
    EXPECT_EQ(value("calendar_get_event_details", {{"eventId", "e1"}}), expected);
    EXPECT_EQ(requests_to("/me/events/e1"), 1u);
    // Index 0 is the first request the peer recorded, so nothing before the event read may reach
    // the peer. The Prefer header makes Graph return the times in UTC.
    EXPECT_EQ(peer.requests().at(0).header("Prefer"), "outlook.timezone=\"UTC\"");

    // 299 + 1 = 300 seconds since the first read. The request may still be running when the
    // command returns, so it is counted only after wait_for_refreshes.
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(value("calendar_get_event_details", {{"eventId", "e1"}}), expected);
    wait_for_refreshes();
    EXPECT_EQ(requests_to("/me/events/e1"), 2u);
}

TEST_F(CalendarCommandsTest, AnEventGraphNoLongerHasIsReportedAsAFailedFetch) {
    sign_in();
    peer.fail("/me/events/gone", 404);
    // Only the start of the message is compared, because text may follow the status. Both commands
    // must give the same prefix.
    EXPECT_TRUE(error("calendar_get_event_details", {{"eventId", "gone"}})
                    .starts_with("Failed to fetch event: Graph API returned error: 404 Not Found"));
    EXPECT_TRUE(error("calendar_get_event_with_images", {{"eventId", "gone"}})
                    .starts_with("Failed to fetch event: Graph API returned error: 404 Not Found"));
}

// A reference is replaced only if its attachment is inline, has bytes, and both its type and its
// bytes have an acceptable form. Any other reference stays in the body as it was, and the command
// still succeeds.
TEST_F(CalendarCommandsTest, InlinePicturesAreEmbeddedOnlyAsImagesInBase64) {
    sign_in();
    peer.json("/me/events/ev_1-x", event_with_pictures);
    // Only logo qualifies: chart is not inline, note has no contentBytes, bad has a type that is
    // not an image and contains a quote, and evil has bytes outside the base64 alphabet. A quote
    // copied into the src attribute would end it early.
    peer.json("/me/events/ev_1-x/attachments", R"json({"value":[
        {"id":"a1","isInline":true,"contentId":"logo","contentType":"image/png","contentBytes":"iVBORw0KGgo="},
        {"id":"a2","isInline":false,"contentId":"chart","contentType":"image/png","contentBytes":"AAAA"},
        {"id":"a3","isInline":true,"contentId":"note","contentType":"image/gif"},
        {"id":"a4","isInline":true,"contentId":"bad","contentType":"text/html\" onerror=\"alert(1)","contentBytes":"AAAA"},
        {"id":"a5","isInline":true,"contentId":"evil","contentType":"image/png","contentBytes":"AA\"><script>x</script>"}]})json");
    // The id is rewritten for the Graph path, + to _ and / to -, so ev+1/x is requested as ev_1-x.
    // The scripted paths must use the rewritten form.
    const core::Json event = value("calendar_get_event_with_images", {{"eventId", "ev+1/x"}});
    EXPECT_EQ(event["body_content"],
              "<p><img src=\"data:image/png;base64,iVBORw0KGgo=\"> <img src=\"cid:chart\"> <img src=\"cid:note\"> "
              "<img src=\"cid:bad\"> <img src=\"cid:evil\"> <img src=\"data:image/png;base64,iVBORw0KGgo=\"></p>");
    EXPECT_EQ(event["subject"], "Revisión");
    // The pictures are read live every time; the event itself from the cache.
    EXPECT_EQ(value("calendar_get_event_with_images", {{"eventId", "ev+1/x"}}), event);
    EXPECT_EQ(requests_to("/me/events/ev_1-x"), 1u);
    EXPECT_EQ(requests_to("/me/events/ev_1-x/attachments"), 2u);
}

// Attachments are an optional addition to the event. Without a cid reference they are not
// requested, and when their request fails the body is returned with its references unchanged.
TEST_F(CalendarCommandsTest, ABodyWithoutReferencesOrAFailedAttachmentListKeepsTheBody) {
    sign_in();
    peer.json("/me/events/plain", R"({"id":"plain","body":{"content":"<p>Sin imágenes</p>"}})");
    peer.json("/me/events/nobody", R"({"id":"nobody"})");
    EXPECT_EQ(value("calendar_get_event_with_images", {{"eventId", "plain"}}),
              value("calendar_get_event_details", {{"eventId", "plain"}}));
    EXPECT_TRUE(value("calendar_get_event_with_images", {{"eventId", "nobody"}})["body_content"].is_null());
    // The counts are unsigned, so a sum of zero proves that neither event caused an attachment
    // request.
    EXPECT_EQ(requests_to("/me/events/plain/attachments") + requests_to("/me/events/nobody/attachments"), 0u);

    peer.json("/me/events/ev_1-x", event_with_pictures);
    peer.fail("/me/events/ev_1-x/attachments", 404);
    const core::Json event = value("calendar_get_event_with_images", {{"eventId", "ev+1/x"}});
    // The expected text is the scripted content itself, so this also requires the cleaning step to
    // leave ordinary paragraphs and cid images exactly as they came.
    EXPECT_EQ(event["body_content"], core::Json::parse(event_with_pictures)["body"]["content"]);
}

// Cleaning removes the event handler, the javascript address and the whole script element with its
// text. The link's own text and the https image stay. Both commands must give the same result, so
// neither may skip the step.
TEST_F(CalendarCommandsTest, ADescriptionReachesTheWindowOnlyCleaned) {
    sign_in();
    peer.json("/me/events/hostile", R"({"id":"hostile","body":{"contentType":"html",
        "content":"<p onmouseover=\"x()\">Hola <a href=\"javascript:alert(1)\">aquí</a><img src=\"https://t.example/p.gif\"><script>y()</script></p>"}})");
    for (const char* command : {"calendar_get_event_details", "calendar_get_event_with_images"}) {
        EXPECT_EQ(value(command, {{"eventId", "hostile"}})["body_content"],
                  "<p>Hola <a>aquí</a><img src=\"https://t.example/p.gif\"></p>")
            << command;
    }
}

TEST_F(CalendarCommandsTest, TheEventSearchAsksForAPageOfAtMost250AndKeepsGraphsOrder) {
    sign_in();
    // h2 comes before h1 on purpose: sorting by id, or putting the hit without a start first,
    // would break the comparison. The script answers POST, the method the search uses.
    peer.json("/search/query", R"({"value":[{"hitsContainers":[{"total":2,"moreResultsAvailable":false,"hits":[
        {"hitId":"h2","resource":{"subject":"Segunda","start":{"dateTime":"2025-03-04T10:00:00.0000000","timeZone":"UTC"},
                                  "organizer":{"emailAddress":{"name":"Ana"}},"isOnlineMeeting":true}},
        {"hitId":"h1","resource":{"bodyPreview":"Notas","location":{"displayName":"Sala"}}}]}]}]})",
              200, "POST");
    // When a hit has no bodyPreview, content_preview falls back to the subject, as Segunda shows.
    // The fallback does not work the other way: h1 has a preview but no subject, and its subject
    // stays empty.
    const core::Json expected = core::Json::parse(
        R"([{"event_id":"h2","subject":"Segunda","content_preview":"Segunda","start_datetime":"2025-03-04T10:00:00.0000000",
             "end_datetime":"","is_all_day":false,"location":null,"organizer_name":"Ana","is_online_meeting":true},
            {"event_id":"h1","subject":"","content_preview":"Notas","start_datetime":"","end_datetime":"",
             "is_all_day":false,"location":"Sala","organizer_name":null,"is_online_meeting":false}])");
    struct Case {
        core::Json args;
        int size;
    };
    // A missing or null top gives 50, and other values are held between 1 and 250. The last value
    // is 2^64 - 1, which would turn into -1 in a signed 64-bit integer and then be raised to 1, so
    // it has to be compared before any narrowing.
    const Case cases[] = {
        {{{"query", "  comité  "}}, 50},
        {{{"query", "comité"}, {"top", nullptr}}, 50},
        {{{"query", "comité"}, {"top", 0}}, 1},
        {{{"query", "comité"}, {"top", 1000}}, 250},
        {{{"query", "comité"}, {"top", 18446744073709551615ULL}}, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(value("calendar_search_events", c.args), expected);
        // The last recorded request belongs to this case because every search sends one. The first
        // case also proves trimming, as its padded query must arrive without the spaces.
        const auto body = core::Json::parse(peer.requests().back().body)["requests"][0];
        EXPECT_EQ(body["size"], c.size);
        EXPECT_EQ(body["from"], 0);
        EXPECT_EQ(body["query"]["queryString"], "comité");
        EXPECT_EQ(body["entityTypes"], core::Json::array({"event"}));
    }
    // A query of only blanks is empty after trimming and must be refused before anything is sent,
    // so the request count stays the same.
    const auto sent = peer.requests().size();
    EXPECT_EQ(error("calendar_search_events", {{"query", " \t "}}),
              "Search failed: search_events requires a non-empty query");
    EXPECT_EQ(peer.requests().size(), sent);
    // Nothing of the search is cached.
    auto connection = pool->acquire().value();
    EXPECT_EQ(connection->fetch_one("SELECT COUNT(*) AS n FROM graph_cache", {}).value().get<std::int64_t>("n").value(), 0);
}

// The id is percent-encoded here, not rewritten as for Graph: AA/b+c becomes AA%2Fb%2Bc. Dots,
// hyphens and underscores stay as they are, but since each slash is encoded, two dots can never
// form a path segment of their own.
TEST_F(CalendarCommandsTest, AnEventOpensInTheWebCalendarWithItsWholeIdAsOneSegment) {
    struct Case {
        const char* id;
        const char* url;
    };
    const Case cases[] = {
        {"AAMkAD==", "https://outlook.office.com/calendar/item/AAMkAD%3D%3D"},
        {"AAMk_x-y", "https://outlook.office.com/calendar/item/AAMk_x-y"},
        {"AA/b+c", "https://outlook.office.com/calendar/item/AA%2Fb%2Bc"},
        // Nothing the page sends can leave the item path.
        {"../../x?y=1#z", "https://outlook.office.com/calendar/item/..%2F..%2Fx%3Fy%3D1%23z"},
        {"", "https://outlook.office.com/calendar/item/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(value("calendar_open_event", {{"eventId", c.id}}).is_null());
        // The lock covers only the check and is released at the end of each pass, before the next
        // command runs the opener again.
        std::lock_guard lock(opener.mutex);
        EXPECT_EQ(opener.urls.back(), c.url);
    }
    // This must come after the loop, since from here on opening an address fails. The opener's
    // error must reach the caller with the prefix in front.
    opener.broken = true;
    EXPECT_EQ(error("calendar_open_event", {{"eventId", "e1"}}), "Failed to open URL: xdg-open not found");
}

}  // namespace
}  // namespace commands_test
