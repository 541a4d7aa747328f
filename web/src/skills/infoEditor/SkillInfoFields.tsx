// The listing fields the skill forms share: display style with the icon or
// cover, the name, the description and the tags. The forms own the values
// and decide which messages show.

import { useId, type ReactNode } from "react";

import { useTranslation } from "../../i18n";
import { Field, Input } from "../../ui/Field";
import type { ImagePipeline } from "../../shared/processImage";
import { SkillCoverField, type SkillDisplayStyle, type SkillIconContext } from "../SkillCoverField";
import { SkillTagPicker } from "../tags/SkillTagPicker";

export const NAME_MAX = 120;
export const DESCRIPTION_MAX = 2000;

// A field label with the required mark.
export function RequiredLabel({ children }: { children: ReactNode }) {
  return (
    <>
      {children}
      <span className="skill-ingest-dialog__required" aria-hidden="true">
        *
      </span>
    </>
  );
}

export interface SkillInfoFieldValues {
  name: string;
  description: string;
  tags: string[];
  icon: string | null;
  cover: string | null;
  style: SkillDisplayStyle;
}

export interface SkillInfoFieldErrors {
  name?: string | null;
  description?: string | null;
  tags?: string | null;
  cover?: string | null;
}

export interface SkillInfoFieldsProps {
  values: SkillInfoFieldValues;
  errors: SkillInfoFieldErrors;
  // The name the placeholder letter is taken from when the field is empty.
  fallbackName: string;
  iconTone: number | null;
  iconContext: SkillIconContext;
  cloudSource: { workspaceId: string; skillId: string } | null;
  pipeline?: ImagePipeline;
  onNameChange(name: string): void;
  onNameBlur(): void;
  onDescriptionChange(description: string): void;
  onDescriptionBlur?: () => void;
  onTagsChange(tags: string[]): void;
  onModuleBlur(): void;
  onStyleChange(style: SkillDisplayStyle): void;
  onIconChange(reference: string): void;
  onCoverChange(reference: string): void;
  // Fields that follow the tags.
  children?: ReactNode;
}

export function SkillInfoFields(props: SkillInfoFieldsProps) {
  const { values, errors } = props;
  const { t } = useTranslation();
  const descriptionId = useId();
  const tagsId = useId();
  return (
    <>
      <SkillCoverField
        displayName={values.name.trim() || props.fallbackName}
        style={values.style}
        coverRef={values.cover}
        icon={values.icon}
        iconTone={props.iconTone}
        iconContext={props.iconContext}
        cloudSource={props.cloudSource}
        pipeline={props.pipeline}
        coverError={errors.cover ?? null}
        onModuleBlur={props.onModuleBlur}
        onStyleChange={props.onStyleChange}
        onIconChange={props.onIconChange}
        onCoverChange={props.onCoverChange}
      />
      <Input
        className="skill-ingest-dialog__name"
        label={<RequiredLabel>{t("deviceSkills.ingestName")}</RequiredLabel>}
        required
        maxLength={NAME_MAX}
        placeholder={t("deviceSkills.ingestDisplayNamePlaceholder")}
        value={values.name}
        error={errors.name ?? null}
        onChange={(event) => props.onNameChange(event.currentTarget.value)}
        onBlur={props.onNameBlur}
      />
      <Field label={t("deviceSkills.ingestDescription")} htmlFor={descriptionId} error={errors.description ?? null}>
        <textarea
          id={descriptionId}
          className="ui-input ui-textarea skill-ingest-dialog__description"
          rows={3}
          maxLength={DESCRIPTION_MAX}
          placeholder={t("deviceSkills.ingestDescriptionPlaceholder")}
          value={values.description}
          aria-invalid={errors.description ? true : undefined}
          onChange={(event) => props.onDescriptionChange(event.currentTarget.value)}
          onBlur={props.onDescriptionBlur}
        />
      </Field>
      <Field label={t("deviceSkills.ingestTagsLevel1Title")} labelHidden htmlFor={tagsId} error={errors.tags ?? null}>
        <SkillTagPicker
          id={tagsId}
          value={values.tags}
          onChange={props.onTagsChange}
          placeholder={t("deviceSkills.ingestTagsPlaceholder")}
          level1Title={t("deviceSkills.ingestTagsLevel1Title")}
          level2Title={t("deviceSkills.ingestTagsLevel2Title")}
        />
      </Field>
      {props.children}
    </>
  );
}
