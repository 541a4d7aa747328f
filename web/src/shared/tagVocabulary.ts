// The fixed two-level tag vocabulary: 12 primary categories, each followed
// by its 8 secondary tags, with their names in Chinese and English. The
// backend checks selections against the same 108 slugs.

import type { Locale } from "../i18n";

export interface TagEntry {
  slug: string;
  // The primary a secondary tag belongs to; null for a primary.
  parentSlug: string | null;
  level: 1 | 2;
  // Position in the vocabulary, 0 to 107.
  sortOrder: number;
  nameI18n: { "zh-CN": string; "en-US": string };
}

export const MAX_SECONDARY_TAGS = 3;

type Names = [slug: string, zh: string, en: string];

const GROUPS: [...Names, Names[]][] = [
  ["ai-agent", "AI Agent", "AI Agent", [
    ["agent-framework", "Agent 框架", "Agent Framework"],
    ["task-automation", "任务自动化", "Task Automation"],
    ["multi-agent-collab", "多 Agent 协作", "Multi-Agent Collaboration"],
    ["workflow-orchestration", "工作流编排", "Workflow Orchestration"],
    ["prompt-optimization", "提示词优化", "Prompt Optimization"],
    ["context-management", "上下文管理", "Context Management"],
    ["memory-augmentation", "记忆增强", "Memory Augmentation"],
    ["tool-calling", "工具调用", "Tool Calling"],
  ]],
  ["business-operations", "商业运营", "Business Operations", [
    ["sales-assistant", "销售助手", "Sales Assistant"],
    ["customer-service", "客服助手", "Customer Service"],
    ["crm-management", "CRM 管理", "CRM Management"],
    ["growth-analytics", "增长分析", "Growth Analytics"],
    ["ecommerce-operations", "电商运营", "E-commerce Operations"],
    ["project-management", "项目管理", "Project Management"],
    ["sop-generation", "SOP 生成", "SOP Generation"],
    ["user-operations", "用户运营", "User Operations"],
  ]],
  ["content-creation", "内容创作", "Content Creation", [
    ["article-writing", "文章写作", "Article Writing"],
    ["marketing-copy", "营销文案", "Marketing Copy"],
    ["self-media", "自媒体运营", "Self-Media Operations"],
    ["short-video-script", "短视频脚本", "Short Video Script"],
    ["seo-optimization", "SEO 优化", "SEO Optimization"],
    ["topic-planning", "选题策划", "Topic Planning"],
    ["title-generation", "标题生成", "Title Generation"],
    ["content-rewrite", "内容改写", "Content Rewriting"],
  ]],
  ["data-analysis", "数据分析", "Data Analysis", [
    ["data-cleaning", "数据清洗", "Data Cleaning"],
    ["data-visualization", "数据可视化", "Data Visualization"],
    ["report-generation", "报表生成", "Report Generation"],
    ["data-insight", "数据洞察", "Data Insight"],
    ["web-scraping", "网页抓取", "Web Scraping"],
    ["competitor-analysis", "竞品分析", "Competitor Analysis"],
    ["user-analysis", "用户分析", "User Analysis"],
    ["metrics-monitoring", "指标监控", "Metrics Monitoring"],
  ]],
  ["design-media", "设计多媒体", "Design & Media", [
    ["image-generation", "图片生成", "Image Generation"],
    ["image-editing", "图片编辑", "Image Editing"],
    ["poster-design", "海报设计", "Poster Design"],
    ["video-processing", "视频处理", "Video Processing"],
    ["audio-processing", "音频处理", "Audio Processing"],
    ["brand-design", "品牌设计", "Brand Design"],
    ["visual-assets", "视觉素材", "Visual Assets"],
    ["ui-design", "UI 设计", "UI Design"],
  ]],
  ["development", "开发编程", "Development", [
    ["code-generation", "代码生成", "Code Generation"],
    ["code-review", "代码审查", "Code Review"],
    ["bug-fix", "Bug 修复", "Bug Fixing"],
    ["test-generation", "测试生成", "Test Generation"],
    ["frontend-dev", "前端开发", "Frontend Development"],
    ["backend-dev", "后端开发", "Backend Development"],
    ["script-tools", "脚本工具", "Script Tools"],
    ["git-assistant", "Git 辅助", "Git Assistance"],
  ]],
  ["education", "教育学习", "Education", [
    ["learning-tutor", "学习辅导", "Learning Tutoring"],
    ["language-learning", "语言学习", "Language Learning"],
    ["course-design", "课程设计", "Course Design"],
    ["question-generation", "题目生成", "Question Generation"],
    ["exam-prep", "考试备考", "Exam Preparation"],
    ["homework-grading", "作业批改", "Homework Grading"],
    ["teaching-assistant", "教学辅助", "Teaching Assistant"],
    ["knowledge-explanation", "知识讲解", "Knowledge Explanation"],
  ]],
  ["it-ops-security", "IT 运维与安全", "IT Ops & Security", [
    ["log-analysis", "日志分析", "Log Analysis"],
    ["monitoring-alert", "监控告警", "Monitoring & Alerting"],
    ["server-ops", "服务器运维", "Server Operations"],
    ["security-scan", "安全扫描", "Security Scanning"],
    ["permission-check", "权限检查", "Permission Check"],
    ["troubleshooting", "故障排查", "Troubleshooting"],
    ["config-generation", "配置生成", "Config Generation"],
    ["devops", "DevOps", "DevOps"],
  ]],
  ["knowledge-management", "知识管理", "Knowledge Management", [
    ["kb-qa", "知识库问答", "Knowledge Base Q&A"],
    ["material-organization", "资料整理", "Material Organization"],
    ["information-retrieval", "信息检索", "Information Retrieval"],
    ["summarization", "摘要总结", "Summarization"],
    ["note-organization", "笔记整理", "Note Organization"],
    ["knowledge-archive", "知识归档", "Knowledge Archiving"],
    ["doc-qa", "文档问答", "Document Q&A"],
    ["long-document-reading", "长文阅读", "Long Document Reading"],
  ]],
  ["life-services", "生活服务", "Life Services", [
    ["travel-planning", "旅行规划", "Travel Planning"],
    ["health-management", "健康管理", "Health Management"],
    ["personal-planning", "个人计划", "Personal Planning"],
    ["purchase-decision", "消费决策", "Purchase Decision"],
    ["local-life", "本地生活", "Local Life"],
    ["entertainment-recommendation", "娱乐推荐", "Entertainment Recommendation"],
    ["family-assistant", "家庭助手", "Family Assistant"],
    ["habit-productivity", "效率习惯", "Habits & Productivity"],
  ]],
  ["office-productivity", "办公效率", "Office Productivity", [
    ["document-processing", "文档处理", "Document Processing"],
    ["spreadsheet-processing", "表格处理", "Spreadsheet Processing"],
    ["ppt-generation", "PPT 生成", "PPT Generation"],
    ["meeting-minutes", "会议纪要", "Meeting Minutes"],
    ["daily-weekly-report", "日报周报", "Daily/Weekly Report"],
    ["email-processing", "邮件处理", "Email Processing"],
    ["pdf-processing", "PDF 处理", "PDF Processing"],
    ["process-automation", "流程自动化", "Process Automation"],
  ]],
  ["industry-professional", "行业专业", "Industry Professional", [
    ["financial-analysis", "金融分析", "Financial Analysis"],
    ["legal-compliance", "法律合规", "Legal Compliance"],
    ["healthcare", "医疗健康", "Healthcare"],
    ["academic-research", "科研学术", "Academic Research"],
    ["finance-tax", "财税处理", "Finance & Tax"],
    ["government-affairs", "政务服务", "Government Affairs"],
    ["industry-research", "行业研究", "Industry Research"],
    ["risk-management", "风险风控", "Risk Management"],
  ]],
];

export const TAG_VOCABULARY: readonly TagEntry[] = GROUPS.flatMap(([slug, zh, en, secondaries]) => [
  { slug, parentSlug: null, level: 1 as const, nameI18n: { "zh-CN": zh, "en-US": en } },
  ...secondaries.map(([child, childZh, childEn]) => ({
    slug: child,
    parentSlug: slug,
    level: 2 as const,
    nameI18n: { "zh-CN": childZh, "en-US": childEn },
  })),
]).map((entry, sortOrder) => ({ ...entry, sortOrder }));

const BY_SLUG = new Map(TAG_VOCABULARY.map((entry) => [entry.slug, entry]));

export const PRIMARY_TAGS: readonly TagEntry[] = TAG_VOCABULARY.filter((entry) => entry.level === 1);

export function findTag(slug: string): TagEntry | undefined {
  return BY_SLUG.get(slug);
}

// The tag's name in the locale, else its English name, else the slug itself.
export function tagLabel(slug: string, locale: Locale): string {
  const entry = BY_SLUG.get(slug);
  if (!entry) return slug;
  return (entry.nameI18n as Partial<Record<Locale, string>>)[locale] ?? entry.nameI18n["en-US"] ?? slug;
}

// The 8 secondary tags of a primary, in vocabulary order.
export function secondaryTagsOf(primary: string): TagEntry[] {
  return TAG_VOCABULARY.filter((entry) => entry.parentSlug === primary);
}

// The first slug of the list that is a primary tag.
export function primaryTagOf(tags: readonly string[]): string | null {
  return tags.find((slug) => BY_SLUG.get(slug)?.level === 1) ?? null;
}

// At most one primary, at most three secondary tags, all of that primary,
// every slug known and none twice. The empty list is valid.
export function isValidTagSelection(tags: readonly string[]): boolean {
  const seen = new Set<string>();
  for (const slug of tags) {
    if (seen.has(slug) || !BY_SLUG.has(slug)) return false;
    seen.add(slug);
  }
  const entries = tags.map((slug) => BY_SLUG.get(slug)!);
  const primaries = entries.filter((entry) => entry.level === 1);
  const secondaries = entries.filter((entry) => entry.level === 2);
  if (primaries.length > 1) return false;
  if (secondaries.length > MAX_SECONDARY_TAGS) return false;
  if (secondaries.length > 0 && primaries.length === 0) return false;
  return secondaries.every((entry) => entry.parentSlug === primaries[0].slug);
}
