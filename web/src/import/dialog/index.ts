export { useSkillImportDialog, type SkillImportDialogHandle, type SkillImportDialogOptions } from "./useSkillImportDialog";
export { SkillImportDialog, type SkillImportDialogProps } from "./SkillImportDialog";
