// A small dialog that shows a skill's SKILL.md (`skill-preview-dialog`):
// the skill's picture and name as its title, the document without its
// front matter as its body.

import { useEffect, useRef, useState } from "react";

import { sanitizeFailureMessage } from "../../bridge/sanitize";
import { formatByteSize, useTranslation } from "../../i18n";
import { Dialog } from "../../ui/Dialog";
import { useSkillIcon } from "../useSkillIcon";
import { findSkillMd, PREVIEW_BYTE_LIMIT, readDeviceSkillFile, readPreviewText, type SkillFileReader, type SkillManifest } from "./fileReader";
import { MarkdownView, splitFrontMatter } from "./markdown";

import "./files.css";

export interface PreviewSkill {
  name: string;
  icon?: string | null;
  iconTone?: number | null;
  manifest: SkillManifest;
}

export interface SkillPreviewDialogProps {
  // The skill shown; the dialog is open while one is given.
  skill: PreviewSkill | null;
  // Reads the document; without one it is read from this device.
  reader?: SkillFileReader;
  // The cloud skill the icon belongs to.
  workspaceId?: string;
  skillId?: string;
  onClose(): void;
}

type Body =
  | { state: "loading" }
  | { state: "failed"; message: string }
  | { state: "ready"; text: string; truncated: boolean };

const DISPLAYABLE_ICON = /^(?:tarnix:\/\/localhost\/|data:image\/)/i;

// The first character of the name (a whole grapheme), "?" for a blank one.
function initialOf(name: string): string {
  const trimmed = name.trim();
  if (trimmed === "") return "?";
  const segmenter = typeof Intl.Segmenter === "function" ? new Intl.Segmenter() : undefined;
  const first = segmenter ? segmenter.segment(trimmed)[Symbol.iterator]().next().value?.segment : Array.from(trimmed)[0];
  return (first ?? "?").toUpperCase();
}

// An address shown as it is; else the picture the icon reference names,
// read for the cloud skill of the given space (a stored picture) or from
// the skill's files (a declared one).
function usePictureUrl(skill: PreviewSkill | null, reader: SkillFileReader, workspaceId?: string, skillId?: string): string | null {
  const icon = skill?.icon?.trim() ?? "";
  const direct = DISPLAYABLE_ICON.test(icon);
  const resolved = useSkillIcon(direct ? null : icon, {
    workspaceId,
    skillId,
    manifest: skill?.manifest ?? null,
    fileReader: reader,
    declaredIconPath: skill?.manifest.declaredIcon ?? null,
  });
  return direct ? icon : resolved;
}

function SkillPicture({ skill, url }: { skill: PreviewSkill; url: string | null }) {
  const tone = Number.isInteger(skill.iconTone) && skill.iconTone! >= 1 && skill.iconTone! <= 12 ? skill.iconTone! : 1;
  return (
    <span className="skill-preview-dialog__icon" data-skill-icon-tone={tone} aria-hidden="true">
      {url ? <img src={url} alt="" /> : initialOf(skill.name)}
    </span>
  );
}

function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export function SkillPreviewDialog({ skill, reader, workspaceId, skillId, onClose }: SkillPreviewDialogProps) {
  const { t } = useTranslation();
  const pictureUrl = usePictureUrl(skill, reader ?? readDeviceSkillFile, workspaceId, skillId);
  const [body, setBody] = useState<Body>({ state: "loading" });
  const manifest = skill?.manifest;
  // The read follows the manifest only: a reader made anew at every render
  // of the caller does not read again.
  const readerRef = useRef(reader);
  readerRef.current = reader;

  useEffect(() => {
    if (!manifest) return;
    const skillMd = findSkillMd(manifest.files);
    if (!skillMd) {
      setBody({ state: "ready", text: "", truncated: false });
      return;
    }
    let current = true;
    setBody({ state: "loading" });
    readPreviewText(readerRef.current ?? readDeviceSkillFile, manifest, skillMd).then(
      ({ text, truncated }) => current && setBody({ state: "ready", text: splitFrontMatter(text).body, truncated }),
      (failure) => {
        if (!current) return;
        // The backend's coded failures (a vanished directory ...) read as
        // their messages; any other failure as it was given.
        const raw = failureText(failure);
        setBody({ state: "failed", message: sanitizeFailureMessage(failure instanceof Error ? failure : raw, raw, t) });
      },
    );
    return () => {
      current = false;
    };
  }, [manifest, t]);

  return (
    <Dialog
      open={skill !== null}
      className="skill-detail-dialog skill-preview-dialog"
      title={
        skill && (
          <span className="skill-preview-dialog__title">
            <SkillPicture skill={skill} url={pictureUrl} />
            <span className="skill-preview-dialog__name">{skill.name}</span>
          </span>
        )
      }
      onClose={onClose}
    >
      <div className="skill-preview-dialog__body">
        {body.state === "loading" && <p className="skill-preview-dialog__hint">{t("deviceSkills.loadingDetails")}</p>}
        {body.state === "failed" && (
          <p className="skill-preview-dialog__error" role="alert">
            {t("deviceSkills.detailReadFailed")}: {body.message}
          </p>
        )}
        {body.state === "ready" && body.truncated && (
          <p className="skill-preview-dialog__hint" role="status">
            {t("skillDetail.previewTruncated", { size: formatByteSize(PREVIEW_BYTE_LIMIT) })}
          </p>
        )}
        {body.state === "ready" && body.text !== "" && <MarkdownView text={body.text} />}
      </div>
    </Dialog>
  );
}
