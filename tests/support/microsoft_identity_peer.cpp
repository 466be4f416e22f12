/*
 * Plays the Microsoft sign-in token endpoint and three Graph profile endpoints on one local
 * server, so a client can be driven through token requests and profile reads. POSTs take queued
 * token answers first and then generated ones, while GETs return the currently set answer unless
 * their bearer token is the refused one. Handlers and setters share that state under one mutex, so
 * answers can be changed between requests. The request lists are filtered from the server's own
 * log by HTTP method.
 */
#include "support/microsoft_identity_peer.h"

#include <nlohmann/json.hpp>

namespace testing_support {

namespace {

constexpr std::string_view token_suffix = "/oauth2/v2.0/token";

ScriptedResponse refusal() {
    return ScriptedResponse::json(
        R"({"error":{"code":"InvalidAuthenticationToken","message":"Lifetime validation failed, the token is revoked."}})",
        401);
}

}  // namespace

// Takes no lock itself: the caller must hold mutex_, as the GET handlers do. An empty
// refused_token_ turns refusal off; otherwise the whole header has to match, including the "Bearer
// " prefix.
bool MicrosoftIdentityPeer::refused(const RecordedRequest& request) const {
    return !refused_token_.empty() && request.header("Authorization") == "Bearer " + refused_token_;
}

void MicrosoftIdentityPeer::refuse_access_token(std::string token) {
    std::lock_guard lock(mutex_);
    refused_token_ = std::move(token);
}

// Until a setter replaces them, the profile succeeds while photo and manager answer 404, like an
// account that has neither.
MicrosoftIdentityPeer::MicrosoftIdentityPeer()
    : me_(ScriptedResponse::json(me_json("ana.perez@lumora.edu.example"))),
      photo_(ScriptedResponse::json(R"({"error":{"code":"ImageNotFound"}})", 404)),
      manager_(ScriptedResponse::json(R"({"error":{"code":"Request_ResourceNotFound"}})", 404)) {
    server_.route("POST", "/*", [this](const RecordedRequest& request) {
        // Only the end of the path is checked, so whatever tenant segment precedes it is accepted.
        if (!request.path.ends_with(token_suffix)) return ScriptedResponse::status_only(404);
        // No lock is taken here because next_token_answer() locks mutex_ itself.
        return next_token_answer();
    });
    server_.route("GET", "/v1.0/me", [this](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (refused(request)) return refusal();
        // The returned copy is made before the lock is released, so a concurrent set_me() cannot
        // change it halfway.
        return me_;
    });
    server_.route("GET", "/v1.0/me/photo/$value", [this](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (refused(request)) return refusal();
        return photo_;
    });
    server_.route("GET", "/v1.0/me/manager", [this](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (refused(request)) return refusal();
        return manager_;
    });
}

std::string MicrosoftIdentityPeer::identity_url() const { return "http://" + server_.authority(); }

std::string MicrosoftIdentityPeer::graph_url() const { return server_.url("/v1.0"); }

// An absent refresh_token or expires_in leaves its key out of the JSON altogether, rather than
// sending null.
ScriptedResponse MicrosoftIdentityPeer::token_json(std::string access_token, std::optional<std::string> refresh_token,
                                                   std::optional<long long> expires_in, std::string token_type) {
    nlohmann::ordered_json doc;
    doc["access_token"] = access_token;
    doc["token_type"] = token_type;
    if (refresh_token) doc["refresh_token"] = *refresh_token;
    if (expires_in) doc["expires_in"] = *expires_in;
    doc["scope"] = "openid profile User.Read";
    return ScriptedResponse::json(doc.dump());
}

// Queued answers are used once each, in order, and do not advance issued_. With issued_ at 4 and
// one answer queued, the next request gets that answer and the one after gets access-5 and
// refresh-5.
ScriptedResponse MicrosoftIdentityPeer::next_token_answer() {
    std::lock_guard lock(mutex_);
    if (!token_answers_.empty()) {
        ScriptedResponse answer = std::move(token_answers_.front());
        token_answers_.pop_front();
        return answer;
    }
    ++issued_;
    return token_json("access-" + std::to_string(issued_), "refresh-" + std::to_string(issued_), 3600);
}

void MicrosoftIdentityPeer::queue_token_answer(ScriptedResponse answer) {
    std::lock_guard lock(mutex_);
    token_answers_.push_back(std::move(answer));
}

// Selects by method alone, so POSTs that were answered with 404 or a queued error count too.
std::vector<RecordedRequest> MicrosoftIdentityPeer::token_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_.requests()) {
        if (request.method == "POST") out.push_back(std::move(request));
    }
    return out;
}

// Affects later requests only, and a refused token still gets its 401 first.
void MicrosoftIdentityPeer::set_me(ScriptedResponse answer) {
    std::lock_guard lock(mutex_);
    me_ = std::move(answer);
}

void MicrosoftIdentityPeer::set_photo(ScriptedResponse answer) {
    std::lock_guard lock(mutex_);
    photo_ = std::move(answer);
}

void MicrosoftIdentityPeer::set_manager(ScriptedResponse answer) {
    std::lock_guard lock(mutex_);
    manager_ = std::move(answer);
}

std::vector<RecordedRequest> MicrosoftIdentityPeer::graph_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_.requests()) {
        if (request.method == "GET") out.push_back(std::move(request));
    }
    return out;
}

// Only the email and display name vary; the given name and surname stay fixed whatever
// display_name says.
std::string MicrosoftIdentityPeer::me_json(std::string_view email, std::string_view display_name) {
    nlohmann::ordered_json doc;
    doc["@odata.context"] = "https://graph.microsoft.com/v1.0/$metadata#users/$entity";
    doc["id"] = "5f1c0a2e-user";
    doc["displayName"] = display_name;
    doc["givenName"] = "Ana";
    doc["surname"] = "Pérez";
    doc["mail"] = email;
    doc["userPrincipalName"] = email;
    doc["jobTitle"] = "Docente";
    // Assigning nullptr sends an explicit JSON null, so the client meets a key that is present
    // without a value.
    doc["department"] = nullptr;
    doc["officeLocation"] = nullptr;
    doc["preferredLanguage"] = "es-ES";
    return doc.dump();
}

}  // namespace testing_support
