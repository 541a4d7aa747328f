// The dialog that edits a cloud skill's listing. It is filled from the
// listing each time it opens (and when another skill takes its place while
// open); a newer listing of the same skill does not overwrite the edits.

import { useMemo, useState } from "react";

import type { CloudSkill, SkillManifest } from "../../cloud/records";
import { useTranslation } from "../../i18n";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import type { CloudFileReader } from "../media";
import type { ImagePipeline } from "../../shared/processImage";
import type { SkillDisplayStyle } from "../SkillCoverField";
import { isValidTagSelection } from "../../shared/tagVocabulary";
import { DESCRIPTION_MAX, NAME_MAX, SkillInfoFields } from "./SkillInfoFields";
import type { CloudInfoSubmission } from "./useCloudInfoEditor";

import "./infoEditor.css";

export interface CloudSkillListingFields {
  name: string;
  description: string | null;
  tags: readonly string[];
  icon: string | null;
  cover: string | null;
  displayStyle: SkillDisplayStyle | null;
  tone: number | null;
}

export interface CloudInfoEditDialogProps {
  open: boolean;
  listing: CloudSkillListingFields | null;
  cloudSource: { workspaceId: string; skillId: string } | null;
  manifest?: SkillManifest | null;
  fileReader?: CloudFileReader | null;
  busy: boolean;
  onSubmit(submission: CloudInfoSubmission): void;
  onClose(): void;
  // The picture decoding and encoding steps (tests supply their own).
  pipeline?: ImagePipeline;
}

// The listing fields of a cloud skill record.
export function cloudListingOf(skill: CloudSkill): CloudSkillListingFields {
  return {
    name: skill.name,
    description: skill.description,
    tags: skill.tags,
    icon: typeof skill.icon === "string" ? skill.icon : null,
    cover: typeof skill.cover === "string" ? skill.cover : null,
    displayStyle: skill.displayStyle,
    tone: skill.iconTone,
  };
}

interface Form {
  name: string;
  description: string;
  tags: string[];
  icon: string | null;
  cover: string | null;
  style: SkillDisplayStyle;
  iconTouched: boolean;
  coverTouched: boolean;
  nameLeft: boolean;
  moduleLeft: boolean;
}

function formOf(listing: CloudSkillListingFields | null): Form {
  const cover = listing?.cover ?? null;
  return {
    name: listing?.name ?? "",
    description: listing?.description ?? "",
    tags: [...(listing?.tags ?? [])],
    icon: listing?.icon ?? null,
    cover,
    style: listing?.displayStyle ?? (cover ? "cover" : "icon"),
    iconTouched: false,
    coverTouched: false,
    nameLeft: false,
    moduleLeft: false,
  };
}

const length = (text: string) => Array.from(text).length;

export function CloudInfoEditDialog(props: CloudInfoEditDialogProps) {
  const { open, listing, cloudSource, manifest, fileReader, busy } = props;
  const { t } = useTranslation();
  const [form, setForm] = useState<Form>(() => formOf(listing));
  // The skill the form was filled for while open (null while closed).
  const [filledFor, setFilledFor] = useState<string | null>(null);
  // The picture readers take the device's manifest shape.
  const iconManifest = useMemo(() => (manifest ? { ...manifest, rootPath: manifest.rootPath ?? "" } : null), [manifest]);

  // Fill on opening, and when another skill is shown while open, before
  // the dialog paints.
  const skillKey = open ? (cloudSource?.skillId ?? "") : null;
  if (filledFor !== skillKey) {
    setFilledFor(skillKey);
    if (skillKey !== null) setForm(formOf(listing));
  }

  const change = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));
  const name = form.name.trim();
  const nameError = name === "" ? t("deviceSkills.ingestNameRequired") : length(name) > NAME_MAX ? t("deviceSkills.ingestNameTooLong") : null;
  const descriptionError = length(form.description.trim()) > DESCRIPTION_MAX ? t("deviceSkills.ingestDescriptionTooLong") : null;
  const tagsError = isValidTagSelection(form.tags) ? null : t("deviceSkills.ingestTagsInvalid");
  const coverMissing = form.style === "cover" && !form.cover;
  const canSave = !nameError && !descriptionError && !tagsError && !coverMissing && !busy;

  const submit = () => {
    if (!canSave) return;
    props.onSubmit({
      name,
      description: form.description.trim(),
      tags: form.tags,
      iconTouched: form.iconTouched,
      ...(form.icon ? { icon: form.icon } : {}),
      coverTouched: form.coverTouched,
      coverBlobRef: form.cover,
      displayStyle: form.style,
    });
  };

  return (
    <Dialog
      open={open}
      className="skill-ingest-dialog"
      title={t("deviceSkills.editCloudInfoTitle")}
      description={t("deviceSkills.editCloudInfoDescription")}
      closeDisabled={busy}
      onClose={() => {
        if (!busy) props.onClose();
      }}
      actions={
        <>
          <Button variant="secondary" disabled={busy} onClick={props.onClose}>
            {t("deviceSkills.cancel")}
          </Button>
          <Button variant="primary" className="skill-ingest-dialog__save" disabled={!canSave} busy={busy} onClick={submit}>
            {t("deviceSkills.editInfoConfirm")}
          </Button>
        </>
      }
    >
      <form
        className="skill-ingest-dialog__form"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <SkillInfoFields
          values={form}
          errors={{
            name: form.nameLeft ? nameError : null,
            description: descriptionError,
            tags: tagsError,
            cover: coverMissing && form.moduleLeft ? t("deviceSkills.ingestCoverRequired") : null,
          }}
          fallbackName={listing?.name ?? ""}
          iconTone={listing?.tone ?? null}
          iconContext={{
            manifest: iconManifest,
            fileReader: fileReader ?? null,
            workspaceId: cloudSource?.workspaceId ?? null,
            skillId: cloudSource?.skillId ?? null,
            declaredIcon: manifest?.declaredIcon ?? null,
          }}
          cloudSource={cloudSource}
          pipeline={props.pipeline}
          onNameChange={(value) => change({ name: value })}
          onNameBlur={() => change({ nameLeft: true })}
          onDescriptionChange={(description) => change({ description })}
          onTagsChange={(tags) => change({ tags })}
          onModuleBlur={() => change({ moduleLeft: true })}
          onStyleChange={(style) => change({ style, coverTouched: true })}
          onIconChange={(icon) => change({ icon, style: "icon", iconTouched: true, coverTouched: true })}
          onCoverChange={(cover) => change({ cover, coverTouched: true })}
        />
      </form>
    </Dialog>
  );
}
