// The display-style field of the skill forms: icon or cover, and the picker
// for either. A picked picture is processed, staged by the backend, and
// handed to the form as its "local:" reference.

import { useEffect, useRef, useState, type FocusEvent } from "react";

import { invoke } from "../bridge/core";
import type { SkillManifest } from "../bridge/map";
import { useTranslation } from "../i18n";
import { SegmentedPill } from "../ui/Segmented";
import { useErrorToast } from "../ui/useErrorToast";
import { useSkillCover } from "./coverLoader";
import { cachedStagedImageUrl, isLocalReference, loadStagedImageUrl, type CloudFileReader } from "./media";
import { ACCEPTED_IMAGE_TYPES, ImageProcessingError, processImage, type ImagePipeline, type ImagePreset } from "../shared/processImage";
import { SkillIcon, SkillImage } from "./SkillIcon";
import { useResolvedSkillIcon } from "./useSkillIcon";

export type SkillDisplayStyle = "icon" | "cover";

export interface SkillIconContext {
  rootPath?: string | null;
  fileReader?: CloudFileReader | null;
  manifest?: SkillManifest | null;
  workspaceId?: string | null;
  skillId?: string | null;
  declaredIcon?: string | null;
}

export interface SkillCoverFieldProps {
  displayName: string;
  style: SkillDisplayStyle;
  coverRef: string | null;
  icon: string | null;
  iconTone: number | null;
  iconContext?: SkillIconContext;
  cloudSource?: { workspaceId: string; skillId: string } | null;
  coverError?: string | null;
  onModuleBlur?: () => void;
  onStyleChange(style: SkillDisplayStyle): void;
  onCoverChange(reference: string): void;
  onIconChange(reference: string): void;
  // The decoding and encoding steps (tests supply their own).
  pipeline?: ImagePipeline;
}

const ACCEPT = ACCEPTED_IMAGE_TYPES.join(",");

// The staged picture of a "local:" reference once loaded, else null.
function useStagedUrl(reference: string | null): string | null {
  const local = reference && isLocalReference(reference) ? reference.trim() : null;
  const [loaded, setLoaded] = useState<{ ref: string; url: string } | null>(null);
  useEffect(() => {
    if (!local || cachedStagedImageUrl(local)) return;
    let live = true;
    loadStagedImageUrl(local).then(
      (url) => live && setLoaded({ ref: local, url }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [local]);
  if (!local) return null;
  return cachedStagedImageUrl(local) ?? (loaded?.ref === local ? loaded.url : null);
}

export function SkillCoverField(props: SkillCoverFieldProps) {
  const { displayName, style, coverRef, icon, iconTone, iconContext, cloudSource, coverError } = props;
  const { t } = useTranslation();
  const showError = useErrorToast();
  const input = useRef<HTMLInputElement>(null);
  const picking = useRef<ImagePreset | null>(null);
  const [busy, setBusy] = useState(false);
  const [picked, setPicked] = useState<string | null>(null);

  // The input now names the picture just picked.
  useEffect(() => setPicked(null), [icon]);

  const workspaceId = iconContext?.workspaceId ?? cloudSource?.workspaceId ?? null;
  const skillId = iconContext?.skillId ?? cloudSource?.skillId ?? null;
  const staged = useStagedUrl(icon);
  const resolved = useResolvedSkillIcon([
    {
      icon,
      declaredIcon: iconContext?.declaredIcon,
      rootPath: iconContext?.rootPath,
      fileReader: iconContext?.fileReader,
      manifest: iconContext?.manifest,
      workspaceId,
      skillId,
    },
  ]);
  const iconUrl = picked ?? staged ?? resolved;
  const cover = useSkillCover(coverRef, cloudSource?.workspaceId ?? null, cloudSource?.skillId ?? null);

  const open = (preset: ImagePreset) => {
    if (busy || (preset === "skill-cover" && cover.state === "pending")) return;
    picking.current = preset;
    input.current?.click();
  };

  const onFile = async (file: File | undefined) => {
    const preset = picking.current;
    if (input.current) input.current.value = "";
    if (!file || !preset) return;
    setBusy(true);
    try {
      const { bytes } = await processImage(file, preset, props.pipeline);
      const command = preset === "skill-cover" ? "save_staged_skill_cover" : "save_staged_skill_icon";
      const reference = await invoke(command, { bytes: Array.from(bytes) });
      if (preset === "skill-cover") {
        props.onStyleChange("cover");
        props.onCoverChange(reference);
      } else {
        setPicked(await loadStagedImageUrl(reference).catch(() => null));
        props.onStyleChange("icon");
        props.onIconChange(reference);
      }
    } catch (error) {
      // The pickers show one text for every processing outcome; the code
      // goes with the record.
      const message = t("common.imageProcessFailed");
      if (error instanceof ImageProcessingError) showError(message, message, { flow: "skill-image-process", code: error.code });
      else showError(error, message, { flow: "skill-image-process" });
    } finally {
      setBusy(false);
    }
  };

  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) props.onModuleBlur?.();
  };

  return (
    <div className="skill-cover-field" onBlur={onBlur}>
      <div className="skill-cover-field__label-row">
        <span className="skill-cover-field__label">
          {t("deviceSkills.displayStyle")}
          <span className="skill-cover-field__required" aria-hidden="true">
            *
          </span>
        </span>
        {coverError ? (
          <span className="skill-cover-field__error" role="alert">
            {coverError}
          </span>
        ) : null}
        <SegmentedPill<SkillDisplayStyle>
          label={t("deviceSkills.displayStyle")}
          value={style}
          options={[
            { value: "icon", label: t("deviceSkills.iconStyleRadio") },
            { value: "cover", label: t("deviceSkills.coverStyleRadio") },
          ]}
          onChange={props.onStyleChange}
        />
      </div>
      <input
        ref={input}
        type="file"
        hidden
        accept={ACCEPT}
        data-testid="skill-cover-field-input"
        onChange={(event) => void onFile(event.currentTarget.files?.[0])}
      />
      {style === "icon" ? (
        <button
          type="button"
          className="skill-cover-field__icon"
          aria-label={t(iconUrl ? "deviceSkills.replaceIcon" : "deviceSkills.uploadIcon")}
          aria-busy={busy || undefined}
          onClick={() => open("skill-icon-square")}
        >
          <SkillIcon name={displayName} tone={iconTone} imageUrl={iconUrl} />
          <span className="skill-cover-field__mask">{t(iconUrl ? "deviceSkills.replaceIcon" : "deviceSkills.uploadIcon")}</span>
        </button>
      ) : (
        <button
          type="button"
          className="skill-cover-field__cover"
          aria-label={t(cover.url ? "deviceSkills.replaceCover" : "deviceSkills.coverUploadAction")}
          aria-busy={busy || cover.state === "pending" || undefined}
          onClick={() => open("skill-cover")}
        >
          {cover.url ? (
            <>
              <SkillImage url={cover.url} className="skill-cover-field__cover-image" />
              <span className="skill-cover-field__mask">{t("deviceSkills.replaceCover")}</span>
            </>
          ) : cover.state === "pending" ? (
            <span className="skill-cover-field__spinner" aria-hidden="true" />
          ) : (
            <span className="skill-cover-field__add">
              <span aria-hidden="true">+</span>
              <span>{t("deviceSkills.coverUploadHint")}</span>
              <span className="skill-cover-field__hint">{t("deviceSkills.coverUploadSize")}</span>
            </span>
          )}
        </button>
      )}
    </div>
  );
}
