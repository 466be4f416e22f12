/*
 * Registers one factory lambda per Microsoft 365 integration in the table it is given; each call
 * of a factory builds a new provider. The four share one path: the refusals that need no network
 * come first, then the token check, the Graph options, the claim of the stored data for the
 * signed-in account, and last the provider itself. The claim comes late because it can remove
 * stored rows, so a run refused earlier leaves them untouched. The RunOwner it returns goes into
 * the provider, and for Teams, OneNote and OneDrive its fence also goes into the Graph client.
 */
#include "sync/m365/m365_registration.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "sync/m365/account_owner.h"
#include "sync/m365/email_provider.h"
#include "sync/m365/onedrive_provider.h"
#include "sync/m365/onenote_provider.h"

namespace lumora::sync {

namespace {

constexpr std::string_view registration_log = "pipeline_commands";

using Built = core::Result<std::shared_ptr<const SyncProvider>>;

// Asks for a token only to learn whether one can be had; the value is dropped, and the provider is
// given the token provider itself, not this token. Dereferences nothing nullable, so callers test
// the shared pointer first.
core::Result<void> check_token(auth::TokenProvider& tokens) {
    auto token = tokens.get_token();
    if (!token) return core::fail(fmt::format("Failed to get access token: {}", token.error().message()));
    return {};
}

// The stored data becomes the signed-in account's; another account's is removed before the run. The run's writes
// hold the owner epoch of this claim, so a change of owner while it runs stops them. The previous account's rows go
// on `removals` when the program has them: the run does not wait for them.
core::Result<RunOwner> claim_for_signed_in_account(const std::shared_ptr<auth::TokenProvider>& tokens,
                                                   const graph::GraphClientOptions& options, store::DbPool& pool,
                                                   store::BackgroundRemovals* removals) {
    // Read before the account lookup, not after: the claim compares against the state in which the
    // lookup began, so a change of account during the request is noticed. Read afterwards, the new
    // epoch would be paired with the old account.
    const auto seen = owner_epoch();
    auto account = signed_in_account(graph::GraphClient(tokens, options));
    if (!account) {
        // The lookup itself refused for another account that signed in meanwhile: a stop, as below.
        if (account.error().is(graph::GraphError::AccountChanged)) {
            // Carries the Cancelled code instead of a plain text, so that callers can tell a stop
            // from a failed lookup.
            return core::fail(core::Error(SyncError::Cancelled, "the Microsoft account changed during the run"));
        }
        return core::fail(fmt::format("Failed to read the signed-in account: {}", account.error().message()));
    }
    // `removals` may be null; the claim then removes another account's data itself before it
    // returns.
    auto claimed = claim_synced_data_for_run(pool, *account, seen, removals);
    if (!claimed) {
        // Another account signed in meanwhile: the run stops, as one stopped by the change during its work does.
        if (claimed.error().is(SyncError::Cancelled)) return core::fail(claimed.error());
        return core::fail(fmt::format("Database error: {}", claimed.error().message()));
    }
    return RunOwner{*claimed};
}

}  // namespace

// Shared by the four factories and declared in the header, so the refusal reads the same wherever
// it is produced.
std::string integration_disabled_text(IntegrationKind kind) {
    return fmt::format("Integration '{}' is disabled", integration_display(kind));
}

// The lambdas capture `tokens` and `settings` by value, so they stay valid after this function
// returns, and the captured `settings` keeps the BackgroundRemovals object alive behind the raw
// pointer handed to the claim. The configuration is not captured: it is read from `in` at each
// call.
void install_m365_provider_factories(ProviderFactoryTable& registrations,
                                     std::shared_ptr<auth::TokenProvider> tokens, M365ProviderSettings settings) {
    registrations.set_factory(IntegrationKind::Email, [tokens, settings](const ProviderInputs& in) -> Built {
        const auto& integrations = in.config.integrations;
        if (!integrations.outlook_enabled) return core::fail(integration_disabled_text(IntegrationKind::Email));
        if (!tokens) return core::fail("Email integration requires Microsoft authentication");
        TRY(check_token(*tokens));
        auto options = TRY(settings.graph_options());
        // `in.pool` must not be null here, since it is dereferenced. The claim takes `options` by
        // const reference, which is why they are moved into the provider only afterwards.
        auto owner = TRY(claim_for_signed_in_account(tokens, options, *in.pool, settings.removals.get()));
        const auto& c = integrations.email_sync;
        // Unlike the other three, this provider receives the token provider and the options rather
        // than a ready, fenced Graph client.
        auto provider =
            std::make_shared<const EmailProvider>(tokens, in.pool, c, std::move(options), owner, in.processing.built_at);
        log::info(registration_log,
                  fmt::format("Registered EmailProvider with history_days={}, include_inbox={}, include_sent={}, "
                              "include_drafts={}, include_archive={}",
                              c.history_days, c.include_inbox, c.include_sent, c.include_drafts, c.include_archive));
        return std::shared_ptr<const SyncProvider>(std::move(provider));
    });
    registrations.set_factory(IntegrationKind::Teams, [tokens, settings](const ProviderInputs& in) -> Built {
        const auto& integrations = in.config.integrations;
        if (!integrations.teams_enabled) return core::fail(integration_disabled_text(IntegrationKind::Teams));
        if (!tokens) return core::fail("Teams integration requires Microsoft authentication");
        TRY(check_token(*tokens));
        auto options = TRY(settings.graph_options());
        auto owner = TRY(claim_for_signed_in_account(tokens, options, *in.pool, settings.removals.get()));
        // Built after the claim because the fence comes from the owner the claim returned. The
        // account lookup inside the claim uses a separate client without this fence.
        auto graph = std::make_shared<const graph::GraphClient>(
            graph::GraphClient(tokens, std::move(options)).with_fence(owner.fence()));
        const auto& c = integrations.teams_sync;
        auto provider =
            std::make_shared<const TeamsProvider>(in.pool, std::move(graph), c, settings.teams_bounds, owner,
                                                  in.processing.built_at);
        log::info(registration_log,
                  fmt::format("Registered TeamsProvider with history_days={}, include_chats={}, include_channels={}",
                              c.history_days, c.include_chats, c.include_channels));
        return std::shared_ptr<const SyncProvider>(std::move(provider));
    });
    registrations.set_factory(IntegrationKind::OneNote, [tokens, settings](const ProviderInputs& in) -> Built {
        const auto& integrations = in.config.integrations;
        if (!integrations.onenote_enabled) return core::fail(integration_disabled_text(IntegrationKind::OneNote));
        if (!tokens) return core::fail("OneNote integration requires Microsoft authentication");
        // Every chosen notebook was deleted at the service: the user chooses again before a run reads anything.
        if (onenote_choice_gone(integrations.onenote_sync)) return core::fail(std::string(kOneNoteNotebookGoneText));
        // The refusals above cost no request and change nothing; from here on the token provider
        // and the service may be contacted.
        TRY(check_token(*tokens));
        auto options = TRY(settings.graph_options());
        auto owner = TRY(claim_for_signed_in_account(tokens, options, *in.pool, settings.removals.get()));
        auto graph = std::make_shared<const graph::GraphClient>(
            graph::GraphClient(tokens, std::move(options)).with_fence(owner.fence()));
        const auto& c = integrations.onenote_sync;
        auto provider = std::make_shared<const OneNoteProvider>(in.pool, std::move(graph), c, owner, in.processing.built_at,
                                                                settings.onenote_notebooks_gone);
        log::info(registration_log, fmt::format("Registered OneNoteProvider with history_days={}, include_shared={}",
                                                c.history_days, c.include_shared));
        return std::shared_ptr<const SyncProvider>(std::move(provider));
    });
    registrations.set_factory(IntegrationKind::OneDrive, [tokens, settings](const ProviderInputs& in) -> Built {
        const auto& integrations = in.config.integrations;
        if (!integrations.onedrive_enabled) return core::fail(integration_disabled_text(IntegrationKind::OneDrive));
        if (!tokens) return core::fail("OneDrive integration requires Microsoft authentication");
        TRY(check_token(*tokens));
        // A copy, unlike the references in the other factories, because the next step edits the
        // list and the provider takes ownership of it.
        config::OneDriveSyncConfig c = integrations.onedrive_sync;
        // With three folders chosen and one switched off, two reach the provider. Its discovery
        // counts stored files outside the remaining folders as deleted, so switching a folder off
        // also clears its files at the next completed discovery.
        std::erase_if(c.synced_folders, [](const auto& folder) { return !folder.is_enabled; });
        // Tested after the filter, so a list whose folders are all switched off is refused like an
        // empty one. It also precedes the claim, so this refusal removes no rows.
        if (c.synced_folders.empty()) return core::fail(std::string(kOneDriveNoFoldersText));
        // An empty path would turn the download folder below into the relative "onedrive_temp",
        // resolved against the working directory.
        if (in.data_dir.empty()) return core::fail("Failed to get data dir: no application data folder");
        auto options = TRY(settings.graph_options());
        auto owner = TRY(claim_for_signed_in_account(tokens, options, *in.pool, settings.removals.get()));
        auto graph = std::make_shared<const graph::GraphClient>(
            graph::GraphClient(tokens, std::move(options)).with_fence(owner.fence()));
        // This count and the size limit are read now because `c` is moved into the provider before
        // the log line uses them.
        const auto folders = c.synced_folders.size();
        const auto max_mb = c.max_file_size_mb;
        // Stays null without a picture setup; process() then sends picture files through the
        // ordinary text extraction.
        std::shared_ptr<const PictureSettings> pictures;
        if (in.processing.picture_setup)
            pictures = std::make_shared<const PictureSettings>(in.processing.picture_setup(in.config));
        // When `built_at` is absent, the constructor takes the folder fence's current time.
        // Folders retired after that moment lose their change links when the run's state is saved.
        auto provider = std::make_shared<const OneDriveProvider>(in.pool, std::move(graph), std::move(c),
                                                                 in.data_dir / "onedrive_temp", in.processing.extraction,
                                                                 std::move(pictures), OneDriveWalkBounds{}, owner,
                                                                 settings.onedrive_folders_moved, in.processing.built_at,
                                                                 settings.onedrive_folders_gone);
        log::info(registration_log, fmt::format("Registered OneDriveProvider with {} synced folders, max_file_size={}MB",
                                                folders, max_mb));
        return std::shared_ptr<const SyncProvider>(std::move(provider));
    });
}

}  // namespace lumora::sync
