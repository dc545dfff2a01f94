#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.hpp"
#include "engine/records.hpp"

namespace veltrin::reports {

// Whether reports are coloured: CLICOLOR_FORCE, then NO_COLOR, then CLICOLOR
// and whether standard output is a terminal. Decided once per process.
bool color_enabled();

// Unix seconds as a UTC "%Y-%m-%d %H:%M" text for the years 1 to 9999, else "Unknown".
std::string format_utc_minute(std::int64_t timestamp);

void print_hud_banner();
void print_hud_summary(const engine::IndexSummary& summary, const std::string& branch);
void print_status_report(const engine::RepoStatus& status);
void print_log_report(const std::vector<engine::CommitInfo>& commits);
void print_diff_report(const std::string& diff);
// `unmerged` lists every path git reports as unmerged (RepoStatus::unmerged);
// those without chunks are named with what they are and what to do.
void print_conflict_report(const std::vector<engine::ConflictFile>& conflicts,
                           const std::vector<engine::UnmergedFile>& unmerged = {});

// What an unmerged path without chunks is and how to settle it, e.g.
// "deleted by them: no conflict markers; decide by staging (git add) or
// removing (git rm) it".
std::string describe_unmerged(const engine::UnmergedFile& file);

// The four report commands: fetch first, print only on success.
[[nodiscard]] engine::Result<void> run_status_command(const engine::RepoEngine& engine);
[[nodiscard]] engine::Result<void> run_log_command(const engine::RepoEngine& engine, std::uint64_t limit);
[[nodiscard]] engine::Result<void> run_diff_command(const engine::RepoEngine& engine,
                                                    const std::optional<std::string>& file, bool staged);
[[nodiscard]] engine::Result<void> run_conflicts_command(const engine::RepoEngine& engine);

}  // namespace veltrin::reports
