// The skill form: one row per skill with its picture, name, description,
// tags and version, and (except when only the display information is
// edited) a change note. Every upload and every display-information change
// goes through it.

import { useId, useMemo, useState } from "react";

import { useTranslation, type TranslationKey } from "../../i18n";
import type { CredentialFile } from "../../bridge/map";
import { CredentialFilesChoice } from "../../skills/CredentialFilesChoice";
import { readCloudVersionFile } from "../../skills/detail/useCloudSkillDetail";
import type { ImagePipeline } from "../../shared/processImage";
import { RequiredLabel, SkillInfoFields } from "../../skills/infoEditor/SkillInfoFields";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { Field, Input } from "../../ui/Field";
import {
  applyFirstRowToAll,
  DEFAULT_VERSION,
  normalizeIngestVersion,
  rowHasMessages,
  rowMessages,
  type IngestDialogMode,
  type IngestDialogRow,
  type IngestRowValues,
} from "./rows";

import "../../skills/infoEditor/infoEditor.css";
import "./ingest.css";

export interface SkillIngestDialogProps {
  open: boolean;
  mode: IngestDialogMode;
  rows: readonly IngestDialogRow[];
  busy: boolean;
  // The change note the form opens with (what the user typed before a
  // failed attempt); empty when absent.
  initialNote?: string | null;
  onClose(): void;
  // The note is trimmed, or null when empty.
  onConfirm(rows: IngestDialogRow[], note: string | null): void;
  // The picture decoding and encoding steps (tests supply their own).
  pipeline?: ImagePipeline;
}

const MODE_TEXTS: Record<IngestDialogMode, { title: TranslationKey; description: TranslationKey; confirm: TranslationKey }> = {
  claim: {
    title: "deviceSkills.ingestDialogTitle",
    description: "deviceSkills.ingestDialogBasicInfoDescription",
    confirm: "deviceSkills.ingestConfirm",
  },
  upload: {
    title: "deviceSkills.uploadToCloudPromptTitle",
    description: "deviceSkills.ingestDialogBasicInfoDescription",
    confirm: "deviceSkills.ingestConfirm",
  },
  submit: {
    title: "deviceSkills.submitDialogTitle",
    description: "deviceSkills.ingestDialogBasicInfoDescription",
    confirm: "deviceSkills.submitConfirm",
  },
  edit: {
    title: "deviceSkills.editInfoDialogTitle",
    description: "deviceSkills.editInfoDialogDescription",
    confirm: "deviceSkills.editInfoConfirm",
  },
};

interface RowProps {
  row: IngestDialogRow;
  // The row's files that usually hold credentials, and those the user keeps in.
  credentials: readonly CredentialFile[];
  kept: readonly string[];
  onKeep(path: string, keep: boolean): void;
  touched: boolean;
  onTouch(): void;
  onChange(change: (row: IngestDialogRow) => IngestDialogRow): void;
  onApplyToAll?: () => void;
  busy: boolean;
  pipeline?: ImagePipeline;
}

function IngestRow({ row, credentials, kept, onKeep, touched, onTouch, onChange, onApplyToAll, busy, pipeline }: RowProps) {
  const { t } = useTranslation();
  const { values, iconContext } = row;
  const messages = rowMessages(row);
  const shown = (key: TranslationKey | undefined, always = false) => (key && (always || touched) ? t(key) : null);
  const setValues = (patch: Partial<IngestRowValues>, marks: Partial<Pick<IngestDialogRow, "iconTouched" | "coverTouched">> = {}) =>
    onChange((current) => ({ ...current, ...marks, values: { ...current.values, ...patch } }));
  // The picture readers take the device's manifest shape.
  const manifest = useMemo(
    () => (iconContext.manifest ? { ...iconContext.manifest, rootPath: iconContext.manifest.rootPath ?? "" } : null),
    [iconContext.manifest],
  );
  const cloudSource =
    iconContext.workspaceId && iconContext.skillId ? { workspaceId: iconContext.workspaceId, skillId: iconContext.skillId } : null;

  return (
    <section className="ingest-dialog__row" data-row-key={row.key}>
      {onApplyToAll && (
        <div className="ingest-dialog__row-actions">
          <Button size="small" variant="secondary" className="ingest-dialog__apply-all" disabled={busy} onClick={onApplyToAll}>
            {t("deviceSkills.ingestApplyToAll")}
          </Button>
        </div>
      )}
      <SkillInfoFields
        values={{
          name: values.displayName,
          description: values.displayDescription,
          tags: values.tags,
          icon: values.icon ?? row.authorIcon,
          cover: values.coverBlobRef,
          style: values.coverStyle,
        }}
        errors={{
          name: shown(messages.name),
          description: shown(messages.description, true),
          tags: shown(messages.tags, true),
          cover: shown(messages.cover),
        }}
        fallbackName={row.projectionName}
        iconTone={row.iconTone}
        iconContext={{
          rootPath: iconContext.rootPath,
          manifest,
          fileReader: manifest ? readCloudVersionFile : null,
          workspaceId: iconContext.workspaceId,
          skillId: iconContext.skillId,
          declaredIcon: iconContext.declaredIcon,
        }}
        cloudSource={cloudSource}
        pipeline={pipeline}
        onNameChange={(displayName) => setValues({ displayName })}
        onNameBlur={onTouch}
        onDescriptionChange={(displayDescription) => setValues({ displayDescription })}
        onDescriptionBlur={onTouch}
        onTagsChange={(tags) => setValues({ tags })}
        onModuleBlur={onTouch}
        onStyleChange={(coverStyle) => setValues({ coverStyle }, { coverTouched: true })}
        onIconChange={(icon) => setValues({ icon, coverStyle: "icon" }, { iconTouched: true, coverTouched: true })}
        onCoverChange={(coverBlobRef) => setValues({ coverBlobRef }, { coverTouched: true })}
      >
        <Input
          className="ingest-dialog__version"
          label={<RequiredLabel>{t("deviceSkills.ingestVersion")}</RequiredLabel>}
          required
          placeholder={DEFAULT_VERSION}
          value={values.version}
          // Said at once: the confirm button a version disables takes no
          // click that would leave the field, and a prefill may be refused.
          error={shown(messages.version, true)}
          onChange={(event) => setValues({ version: event.currentTarget.value })}
          onBlur={onTouch}
        />
      </SkillInfoFields>
      {credentials.length > 0 && <CredentialFilesChoice files={credentials} isKept={(path) => kept.includes(path)} onKeep={onKeep} busy={busy} />}
    </section>
  );
}

export function SkillIngestDialog(props: SkillIngestDialogProps) {
  const { open, mode, busy } = props;
  const { t } = useTranslation();
  const noteId = useId();
  const [rows, setRows] = useState<IngestDialogRow[]>(() => [...props.rows]);
  const [note, setNote] = useState("");
  const [touched, setTouched] = useState<ReadonlySet<string>>(() => new Set());
  // Row key -> the credential files kept in (none by default).
  const [kept, setKept] = useState<Readonly<Record<string, readonly string[]>>>({});
  // Each opening starts again from the given rows.
  const [wasOpen, setWasOpen] = useState(false);
  if (wasOpen !== open) {
    setWasOpen(open);
    if (open) {
      setRows([...props.rows]);
      setNote(props.initialNote ?? "");
      setTouched(new Set());
      setKept(Object.fromEntries(props.rows.map((row) => [row.key, row.keptCredentialFiles ?? []])));
    }
  }

  const texts = MODE_TEXTS[mode];
  const canConfirm = !busy && rows.length > 0 && !rows.some(rowHasMessages);
  const close = () => {
    if (!busy) props.onClose();
  };
  const confirm = () => {
    if (!canConfirm) return;
    const confirmed = rows.map((row) => ({
      ...row,
      credentialFiles: credentialsOf(row.key),
      keptCredentialFiles: (kept[row.key] ?? []).filter((path) => credentialsOf(row.key).some((file) => file.path === path)),
      values: { ...row.values, version: normalizeIngestVersion(row.values.version) },
    }));
    props.onConfirm(confirmed, note.trim() || null);
  };
  // The given rows decide: a skill's files may be learned after the form opened.
  const credentialsOf = (key: string) => props.rows.find((row) => row.key === key)?.credentialFiles ?? [];
  const keep = (key: string) => (path: string, on: boolean) =>
    setKept((current) => {
      const list = (current[key] ?? []).filter((item) => item !== path);
      return { ...current, [key]: on ? [...list, path] : list };
    });
  const change = (index: number) => (update: (row: IngestDialogRow) => IngestDialogRow) =>
    setRows((current) => current.map((row, i) => (i === index ? update(row) : row)));
  const touch = (key: string) => () => setTouched((current) => (current.has(key) ? current : new Set(current).add(key)));

  return (
    <Dialog
      open={open}
      className="skill-ingest-dialog ui-dialog--form"
      title={t(texts.title)}
      description={t(texts.description)}
      closeDisabled={busy}
      onClose={close}
      actions={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {t("deviceSkills.cancel")}
          </Button>
          <Button variant="primary" className="skill-ingest-dialog__save" disabled={!canConfirm} busy={busy} onClick={confirm}>
            {t(texts.confirm)}
          </Button>
        </>
      }
    >
      <form
        className="skill-ingest-dialog__form"
        onSubmit={(event) => {
          event.preventDefault();
          confirm();
        }}
      >
        {rows.map((row, index) => (
          <IngestRow
            key={row.key}
            row={row}
            credentials={credentialsOf(row.key)}
            kept={kept[row.key] ?? []}
            onKeep={keep(row.key)}
            touched={touched.has(row.key)}
            onTouch={touch(row.key)}
            onChange={change(index)}
            onApplyToAll={index === 0 && rows.length > 1 ? () => setRows(applyFirstRowToAll) : undefined}
            busy={busy}
            pipeline={props.pipeline}
          />
        ))}
        {mode !== "edit" && (
          <Field label={t("deviceSkills.changeNote")} htmlFor={noteId}>
            <textarea
              id={noteId}
              className="ui-input ui-textarea ingest-dialog__note"
              rows={3}
              placeholder={t("deviceSkills.changeNotePlaceholder")}
              value={note}
              onChange={(event) => setNote(event.currentTarget.value)}
            />
          </Field>
        )}
      </form>
    </Dialog>
  );
}
