// The import dialog's own inputs: the prepared screenshots and the chosen
// folders, with their errors and busy marks. Screenshots are prepared one
// batch after another; a reset (or the dialog going away) advances the
// generation so that a preparation or a folder pick still running then
// changes nothing.

import { useCallback, useEffect, useRef, useState } from "react";

import { openDialog } from "../../bridge/framework";
import type { ImportTab } from "../flow";
import { prepareScreenshot, RecognitionImageError, type RecognitionImageErrorCode } from "../recognition";

export const MAX_SCREENSHOTS = 6;
const MAX_TOTAL_BYTES = 8 * 1024 * 1024;

export interface InputImage {
  id: number;
  name: string;
  file: File;
}

export interface ImportInputsLabels {
  imageError(code: RecognitionImageErrorCode): string;
  folderPickFailed: string;
  folderPickTitle: string;
}

export interface ImportInputsOptions {
  open: boolean;
  tab: ImportTab;
  // True in phase "input" while no import runs.
  active: boolean;
  labels: ImportInputsLabels;
  // Seams: the screenshot preparation and the system folder picker.
  prepare?: (files: File[]) => Promise<File[]>;
  pickFolders?: (title: string) => Promise<string | string[] | null>;
}

export interface ImportInputs {
  images: InputImage[];
  folders: string[];
  imageError: string | null;
  folderError: string | null;
  preparingImages: boolean;
  pickingFolders: boolean;
  addImages(files: File[]): void;
  removeImage(id: number): void;
  chooseFolders(): void;
  removeFolder(path: string): void;
  reset(): void;
}

// Prepares a batch of screenshots in turn, each named by its position.
export async function prepareScreenshotList(files: File[]): Promise<File[]> {
  if (files.length > MAX_SCREENSHOTS) throw new RecognitionImageError("too-many");
  const prepared: File[] = [];
  for (const [index, file] of files.entries()) prepared.push(await prepareScreenshot(file, index + 1));
  if (prepared.reduce((sum, file) => sum + file.size, 0) > MAX_TOTAL_BYTES) {
    throw new RecognitionImageError("output-too-large");
  }
  return prepared;
}

const pickWithSystemDialog = (title: string) => openDialog({ directory: true, multiple: true, title });

// A folder's name as listed: the last segment of its path.
export function folderDisplayName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const segments = trimmed.split(/[/\\]/);
  return segments[segments.length - 1] || path;
}

export function useImportInputs(options: ImportInputsOptions): ImportInputs {
  const { open, tab, active } = options;
  const latest = useRef(options);
  latest.current = options;

  const [images, setImages] = useState<InputImage[]>([]);
  const [folders, setFolders] = useState<string[]>([]);
  const [imageError, setImageError] = useState<string | null>(null);
  const [folderError, setFolderError] = useState<string | null>(null);
  const [preparingImages, setPreparing] = useState(false);
  const [pickingFolders, setPicking] = useState(false);

  const generation = useRef(0);
  const running = useRef(0);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const picking = useRef(false);
  const nextId = useRef(1);
  // The images as held, read by a queued preparation when its turn comes.
  const held = useRef<InputImage[]>([]);

  const errorLabel = (error: unknown) =>
    latest.current.labels.imageError(error instanceof RecognitionImageError ? error.code : "decode-failed");

  const addImages = useCallback((files: File[]) => {
    if (files.length === 0) return;
    const noted = generation.current;
    running.current += 1;
    setPreparing(true);
    setImageError(null);
    const work = async () => {
      if (generation.current !== noted) return;
      try {
        if (held.current.length + files.length > MAX_SCREENSHOTS) throw new RecognitionImageError("too-many");
        const prepare = latest.current.prepare ?? prepareScreenshotList;
        const prepared = await prepare(files);
        if (generation.current !== noted) return;
        const added = prepared.map((file, index) => ({ id: nextId.current++, name: files[index]?.name ?? file.name, file }));
        const all = [...held.current, ...added];
        if (all.reduce((sum, image) => sum + image.file.size, 0) > MAX_TOTAL_BYTES) {
          throw new RecognitionImageError("output-too-large");
        }
        held.current = all;
        setImages(all);
      } catch (error) {
        if (generation.current === noted) setImageError(errorLabel(error));
      } finally {
        if (generation.current === noted) {
          running.current -= 1;
          setPreparing(running.current > 0);
        }
      }
    };
    queue.current = queue.current.then(work, work);
  }, []);

  const removeImage = useCallback((id: number) => {
    held.current = held.current.filter((image) => image.id !== id);
    setImages(held.current);
    setImageError(null);
  }, []);

  const chooseFolders = useCallback(() => {
    if (picking.current) return;
    picking.current = true;
    const noted = generation.current;
    setPicking(true);
    setFolderError(null);
    void (async () => {
      try {
        const pick = latest.current.pickFolders ?? pickWithSystemDialog;
        const answer = await pick(latest.current.labels.folderPickTitle);
        if (generation.current !== noted) return;
        const chosen = (answer === null ? [] : Array.isArray(answer) ? answer : [answer])
          .map((path) => String(path).trim())
          .filter((path) => path !== "");
        setFolders((current) => {
          const next = [...current];
          for (const path of chosen) if (!next.includes(path)) next.push(path);
          return next;
        });
      } catch {
        if (generation.current === noted) setFolderError(latest.current.labels.folderPickFailed);
      } finally {
        if (generation.current === noted) {
          picking.current = false;
          setPicking(false);
        }
      }
    })();
  }, []);

  const removeFolder = useCallback((path: string) => {
    setFolders((current) => current.filter((folder) => folder !== path));
  }, []);

  const reset = useCallback(() => {
    generation.current += 1;
    running.current = 0;
    picking.current = false;
    held.current = [];
    setImages([]);
    setFolders([]);
    setImageError(null);
    setFolderError(null);
    setPreparing(false);
    setPicking(false);
  }, []);

  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  // A paste of files anywhere while the screenshot tab takes input.
  useEffect(() => {
    if (!open || !active || tab !== "image") return;
    const onPaste = (event: ClipboardEvent) => {
      const files = Array.from(event.clipboardData?.files ?? []);
      if (files.length === 0) return;
      event.preventDefault();
      addImages(files);
    };
    document.addEventListener("paste", onPaste);
    return () => document.removeEventListener("paste", onPaste);
  }, [open, active, tab, addImages]);

  return {
    images,
    folders,
    imageError,
    folderError,
    preparingImages,
    pickingFolders,
    addImages,
    removeImage,
    chooseFolders,
    removeFolder,
    reset,
  };
}
