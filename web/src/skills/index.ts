// The shared skill pieces: cards and their masonry, icons and covers, the
// actions menu, the installed-targets strip and the skill dialogs.

export { AddSkillDialog, type AddSkillDialogLabels, type AddSkillDialogProps, type AddSkillItem, type AddSkillTab } from "./AddSkillDialog";
export { AgentTargetDialog, type AgentTargetDialogProps, type AgentTargetOption } from "./AgentTargetDialog";
export {
  SkillMediaProvider,
  useSkillCover,
  type CloudCoverRequest,
  type CoverResult,
  type SkillMediaSources,
} from "./coverLoader";
export { derivedTone, shownTone, skillIconTone, skillInitial } from "../shared/iconTone";
export { displayableIcon } from "./iconUrl";
export {
  cachedStagedImageUrl,
  dropCloudIconCache,
  isBlobReference,
  isLocalReference,
  isStoredMediaReference,
  loadStagedImageUrl,
  parseMediaReference,
  promoteMediaReference,
  type CloudFileReader,
  type MediaReference,
} from "./media";
export {
  ImageProcessingError,
  processImage,
  type ImagePreset,
  type ImageProcessingCode,
  type ProcessedImage,
} from "../shared/processImage";
export {
  resolveSkillIcon,
  useResolvedSkillIcon,
  useSkillIcon,
  type ResolvedSkillIcon,
  type SkillIconCandidate,
  type SkillIconOptions,
} from "./useSkillIcon";
export { InstalledTargetsStrip, type InstallTargetChip, type InstalledTargetsStripProps } from "./InstalledTargetsStrip";
export { cardKeys, LibraryCardGrid, recordTone, type LibraryCardGridProps } from "./LibraryCardGrid";
export { ScanIssuesDialog, type ScanIssuesDialogProps } from "./ScanIssuesDialog";
export { SimilarSkillDialog, type SimilarReason, type SimilarSkillConflict, type SimilarSkillDialogProps } from "./SimilarSkillDialog";
export { SkillActionsMenu, type SkillActionsMenuProps, type SkillMenuItem } from "./SkillActionsMenu";
export {
  FooterBadges,
  SkillCard,
  type SkillCardAction,
  type SkillCardProps,
  type SkillCardVariant,
} from "./SkillCard";
export {
  CLOUD_SKILL_CARD_UNIT_HEIGHT,
  SKILL_CARD_UNIT_HEIGHT,
  SkillCardMasonry,
  type SkillCardMasonryProps,
} from "./SkillCardMasonry";
export { SkillCoverField, type SkillCoverFieldProps, type SkillIconContext } from "./SkillCoverField";
export { SkillIcon, SkillImage } from "./SkillIcon";
export {
  SkillInstallCard,
  type CatalogItemView,
  type SkillFileReader,
  type SkillInstallCardLabels,
  type SkillInstallCardProps,
} from "./SkillInstallCard";
export { StatusAction, type StatusActionProps, type StatusTone } from "./StatusAction";
export { UpdateRiskDialog, type UpdateRiskDialogProps, type UpdateRiskKind } from "./UpdateRiskDialog";
export { SkillTagPicker, type SkillTagPickerProps } from "./tags/SkillTagPicker";
