// A space avatar picked by the user: processed as an avatar (512 x 512 WebP),
// uploaded as a blob, and handed back as its hash and a local picture.

import { uploadBytes } from "../cloud/operations/blobs";
import type { TranslationKey } from "../i18n";
import {
  ACCEPTED_IMAGE_TYPES,
  ImageProcessingError,
  processImage,
  type ImagePipeline,
  type ImageProcessingCode,
} from "./processImage";

export const AVATAR_ACCEPT = ACCEPTED_IMAGE_TYPES.join(",");

export interface UploadedAvatar {
  hash: string;
  previewUrl: string;
}

// Why a picked avatar was not taken, with the message and the flow to report.
export class AvatarFailure extends Error {
  constructor(
    readonly messageKey: TranslationKey,
    readonly flow: "avatar-type-check" | "avatar-image-process" | "avatar-upload",
    readonly failure: unknown,
  ) {
    super(messageKey);
    this.name = "AvatarFailure";
  }
}

const PROCESS_MESSAGES: Record<ImageProcessingCode, TranslationKey> = {
  "unsupported-type": "teamSkills.teamAvatarTypeError",
  "source-too-large": "common.imageSourceTooLarge",
  "dimensions-too-large": "common.imageDimensionsTooLarge",
  "output-too-large": "common.imageOutputTooLarge",
  "encoding-failed": "common.imageProcessFailed",
};

export async function uploadAvatar(file: File, pipeline?: ImagePipeline): Promise<UploadedAvatar> {
  if (!(ACCEPTED_IMAGE_TYPES as readonly string[]).includes(file.type)) {
    throw new AvatarFailure("teamSkills.teamAvatarTypeError", "avatar-type-check", null);
  }
  let bytes: Uint8Array;
  try {
    bytes = (await processImage(file, "avatar", pipeline)).bytes;
  } catch (error) {
    const key = error instanceof ImageProcessingError ? PROCESS_MESSAGES[error.code] : "common.imageProcessFailed";
    throw new AvatarFailure(key, "avatar-image-process", error);
  }
  let hash: string;
  try {
    hash = await uploadBytes(bytes);
  } catch (error) {
    throw new AvatarFailure("teamSkills.teamAvatarUploadError", "avatar-upload", error);
  }
  return { hash, previewUrl: URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/webp" })) };
}
