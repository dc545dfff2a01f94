#include "main/reports.hpp"

namespace veltrin::reports {

namespace {
engine::Result<void> unavailable(const char* what) {
  return engine::fail(std::string("the ") + what + " report is not available yet");
}
}  // namespace

bool color_enabled() { return false; }
void print_hud_banner() {}
void print_hud_summary(const engine::IndexSummary&, const std::string&) {}
void print_status_report(const engine::RepoStatus&) {}
void print_log_report(const std::vector<engine::CommitInfo>&) {}
void print_diff_report(const std::string&) {}
void print_conflict_report(const std::vector<engine::ConflictFile>&) {}

engine::Result<void> run_status_command(const engine::RepoEngine&) { return unavailable("status"); }
engine::Result<void> run_log_command(const engine::RepoEngine&, std::uint64_t) { return unavailable("log"); }
engine::Result<void> run_diff_command(const engine::RepoEngine&, const std::optional<std::string>&, bool) {
  return unavailable("diff");
}
engine::Result<void> run_conflicts_command(const engine::RepoEngine&) { return unavailable("conflicts"); }

}  // namespace veltrin::reports
