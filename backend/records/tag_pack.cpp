/*
 * Holds a two-level tag vocabulary in one constant table and checks selections against it.
 * Validation looks each slug up with find_tag, sorts the entries found into primaries and
 * secondaries by level, and only then applies the count limits and the parent rule. Because those
 * rules run on the complete selection, the order in which the slugs arrive does not decide whether
 * it is valid. Everything handed out refers to the table itself, which never changes.
 */
#include "records/tag_pack.h"

#include <array>
#include <unordered_set>

namespace tarnix::records::tag_pack {
namespace {

// The size is written out by hand and must change together with the entries. Too many entries fail
// to compile, but too few leave value-initialised ones at the end, with an empty slug and level 0,
// which find_tag("") would match and validation would count as secondary. A secondary's parent
// must be spelled exactly like its primary's slug, since the two are compared as text.
constexpr std::array<TagDefinition, 108> kCatalogue{{
    {"ai-agent", std::nullopt, 1},
    {"agent-framework", "ai-agent", 2},
    {"task-automation", "ai-agent", 2},
    {"multi-agent-collab", "ai-agent", 2},
    {"workflow-orchestration", "ai-agent", 2},
    {"prompt-optimization", "ai-agent", 2},
    {"context-management", "ai-agent", 2},
    {"memory-augmentation", "ai-agent", 2},
    {"tool-calling", "ai-agent", 2},
    {"business-operations", std::nullopt, 1},
    {"sales-assistant", "business-operations", 2},
    {"customer-service", "business-operations", 2},
    {"crm-management", "business-operations", 2},
    {"growth-analytics", "business-operations", 2},
    {"ecommerce-operations", "business-operations", 2},
    {"project-management", "business-operations", 2},
    {"sop-generation", "business-operations", 2},
    {"user-operations", "business-operations", 2},
    {"content-creation", std::nullopt, 1},
    {"article-writing", "content-creation", 2},
    {"marketing-copy", "content-creation", 2},
    {"self-media", "content-creation", 2},
    {"short-video-script", "content-creation", 2},
    {"seo-optimization", "content-creation", 2},
    {"topic-planning", "content-creation", 2},
    {"title-generation", "content-creation", 2},
    {"content-rewrite", "content-creation", 2},
    {"data-analysis", std::nullopt, 1},
    {"data-cleaning", "data-analysis", 2},
    {"data-visualization", "data-analysis", 2},
    {"report-generation", "data-analysis", 2},
    {"data-insight", "data-analysis", 2},
    {"web-scraping", "data-analysis", 2},
    {"competitor-analysis", "data-analysis", 2},
    {"user-analysis", "data-analysis", 2},
    {"metrics-monitoring", "data-analysis", 2},
    {"design-media", std::nullopt, 1},
    {"image-generation", "design-media", 2},
    {"image-editing", "design-media", 2},
    {"poster-design", "design-media", 2},
    {"video-processing", "design-media", 2},
    {"audio-processing", "design-media", 2},
    {"brand-design", "design-media", 2},
    {"visual-assets", "design-media", 2},
    {"ui-design", "design-media", 2},
    {"development", std::nullopt, 1},
    {"code-generation", "development", 2},
    {"code-review", "development", 2},
    {"bug-fix", "development", 2},
    {"test-generation", "development", 2},
    {"frontend-dev", "development", 2},
    {"backend-dev", "development", 2},
    {"script-tools", "development", 2},
    {"git-assistant", "development", 2},
    {"education", std::nullopt, 1},
    {"learning-tutor", "education", 2},
    {"language-learning", "education", 2},
    {"course-design", "education", 2},
    {"question-generation", "education", 2},
    {"exam-prep", "education", 2},
    {"homework-grading", "education", 2},
    {"teaching-assistant", "education", 2},
    {"knowledge-explanation", "education", 2},
    {"it-ops-security", std::nullopt, 1},
    {"log-analysis", "it-ops-security", 2},
    {"monitoring-alert", "it-ops-security", 2},
    {"server-ops", "it-ops-security", 2},
    {"security-scan", "it-ops-security", 2},
    {"permission-check", "it-ops-security", 2},
    {"troubleshooting", "it-ops-security", 2},
    {"config-generation", "it-ops-security", 2},
    {"devops", "it-ops-security", 2},
    {"knowledge-management", std::nullopt, 1},
    {"kb-qa", "knowledge-management", 2},
    {"material-organization", "knowledge-management", 2},
    {"information-retrieval", "knowledge-management", 2},
    {"summarization", "knowledge-management", 2},
    {"note-organization", "knowledge-management", 2},
    {"knowledge-archive", "knowledge-management", 2},
    {"doc-qa", "knowledge-management", 2},
    {"long-document-reading", "knowledge-management", 2},
    {"life-services", std::nullopt, 1},
    {"travel-planning", "life-services", 2},
    {"health-management", "life-services", 2},
    {"personal-planning", "life-services", 2},
    {"purchase-decision", "life-services", 2},
    {"local-life", "life-services", 2},
    {"entertainment-recommendation", "life-services", 2},
    {"family-assistant", "life-services", 2},
    {"habit-productivity", "life-services", 2},
    {"office-productivity", std::nullopt, 1},
    {"document-processing", "office-productivity", 2},
    {"spreadsheet-processing", "office-productivity", 2},
    {"ppt-generation", "office-productivity", 2},
    {"meeting-minutes", "office-productivity", 2},
    {"daily-weekly-report", "office-productivity", 2},
    {"email-processing", "office-productivity", 2},
    {"pdf-processing", "office-productivity", 2},
    {"process-automation", "office-productivity", 2},
    {"industry-professional", std::nullopt, 1},
    {"financial-analysis", "industry-professional", 2},
    {"legal-compliance", "industry-professional", 2},
    {"healthcare", "industry-professional", 2},
    {"academic-research", "industry-professional", 2},
    {"finance-tax", "industry-professional", 2},
    {"government-affairs", "industry-professional", 2},
    {"industry-research", "industry-professional", 2},
    {"risk-management", "industry-professional", 2},
}};

// The number comes from the limit constant, so the message stays right when that constant changes.
std::string limit_text(std::string_view level, std::size_t limit) {
  return std::string(level) + "标签最多选择 " + std::to_string(limit) + " 个";
}

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const TagDefinition> tag_catalogue() {
  return kCatalogue;
}

// A linear scan where the first match wins, so slugs must stay unique across both levels. The
// pointer leads into the constant table: callers may keep it and must not free it.
const TagDefinition* find_tag(std::string_view slug) {
  for (const auto& tag : kCatalogue) {
    if (tag.slug == slug) return &tag;
  }
  return nullptr;
}

Result<void> validate_tag_selection(const std::vector<std::string>& tags) {
  // The views point into the strings of `tags`, which outlives this set and is not modified here.
  std::unordered_set<std::string_view> seen;
  std::vector<const TagDefinition*> primaries;
  std::vector<const TagDefinition*> secondaries;
  for (const auto& slug : tags) {
    // The insertion reports a repeat before the lookup runs. A repeated unknown slug still fails
    // as unknown, because its first occurrence already ends the loop.
    if (!seen.insert(slug).second) return Err(ErrorKind::InvalidInput, "标签重复: " + slug);
    const TagDefinition* tag = find_tag(slug);
    if (tag == nullptr) return Err(ErrorKind::InvalidInput, "未知标签: " + slug);
    (tag->level == 1 ? primaries : secondaries).push_back(tag);
  }
  // Limits are checked after the loop, so a bad slug anywhere is reported ahead of them:
  // "development", "education", "nope" fails on "nope", not on having two primaries. Exceeding a
  // limit gives Refused, whereas the other failures here give InvalidInput.
  if (primaries.size() > kMaxPrimaryTags)
    return Err(ErrorKind::Refused, limit_text("一级", kMaxPrimaryTags));
  if (secondaries.size() > kMaxSecondaryTags)
    return Err(ErrorKind::Refused, limit_text("二级", kMaxSecondaryTags));
  // With both lists empty the selection itself was empty, since each accepted slug lands in one of
  // them.
  if (primaries.empty()) {
    if (!secondaries.empty())
      return Err(ErrorKind::InvalidInput, "选择二级标签前必须先选择其一级分类");
    return Ok();
  }
  // The list is not empty here, and the limit above leaves exactly one primary. Raising
  // kMaxPrimaryTags would need this step changed, as only the first primary's children would be
  // accepted.
  const std::string_view primary = primaries.front()->slug;
  for (const TagDefinition* tag : secondaries) {
    // Compares an optional with a slug, and an absent parent equals no slug. With "code-review",
    // "development" the parent matches although the primary comes second; with "development",
    // "sales-assistant" it is "business-operations" and the selection fails.
    if (tag->parent != primary) {
      return Err(ErrorKind::InvalidInput, "标签 " + std::string(tag->slug) + " 不属于所选一级分类");
    }
  }
  return Ok();
}

}  // namespace tarnix::records::tag_pack
