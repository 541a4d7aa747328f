// Messages for the cloud service's error codes, held per locale beside the
// dictionaries, and the rule that builds a message from a code and details.

import { formatByteSize } from "./format";
import { fillPlaceholders, translate, type Locale } from "./translate";

type PerLocale = Record<Locale, string>;

const CODE_MESSAGES: Record<string, PerLocale> = {
  MODERATION_REJECTED: { "zh-CN": "内容未通过合规审核，无法发布或分享", "en-US": "Content failed compliance review and cannot be published or shared", "ja-JP": "コンテンツがコンプライアンス審査を通過しなかったため、公開または共有できません", "ko-KR": "콘텐츠가 규정 심사를 통과하지 못해 게시하거나 공유할 수 없습니다" },
  MODERATION_PENDING: { "zh-CN": "内容审核中，请稍后重试", "en-US": "Content is under review, please try again later", "ja-JP": "コンテンツは審査中です。しばらくしてからもう一度お試しください", "ko-KR": "콘텐츠 심사 중입니다. 잠시 후 다시 시도해 주세요" },
  SERVICE_UNAVAILABLE: { "zh-CN": "图片识别服务暂不可用", "en-US": "Image recognition is unavailable", "ja-JP": "画像認識サービスは利用できません", "ko-KR": "이미지 인식 서비스를 사용할 수 없습니다" },
  BAD_GATEWAY: { "zh-CN": "图片识别服务暂时不可用，请稍后重试", "en-US": "Image recognition is temporarily unavailable. Try again later", "ja-JP": "画像認識サービスが一時的に利用できません。しばらくしてから再試行してください", "ko-KR": "이미지 인식 서비스를 일시적으로 사용할 수 없습니다. 잠시 후 다시 시도하세요" },
  PAYLOAD_TOO_LARGE: { "zh-CN": "图片过大或数量过多", "en-US": "The images are too large or too many", "ja-JP": "画像が大きすぎるか、枚数が多すぎます", "ko-KR": "이미지가 너무 크거나 이미지 수가 너무 많습니다" },
  WORKSPACE_NOT_VISIBLE: { "zh-CN": "该空间你已没有权限，或已被删除", "en-US": "You no longer have access to this workspace, or it has been deleted", "ja-JP": "このワークスペースへのアクセス権がないか、削除されています", "ko-KR": "이 워크스페이스에 대한 권한이 없거나 삭제되었습니다" },
  VERSION_CONFLICT: { "zh-CN": "版本冲突，请稍后重试", "en-US": "Version conflict. Please try again later", "ja-JP": "バージョンが競合しました。しばらくしてから再試行してください", "ko-KR": "버전이 충돌했습니다. 잠시 후 다시 시도해 주세요" },
  SLUG_CONFLICT: { "zh-CN": "该技能标识已被占用，请换一个名称或标识", "en-US": "That skill identifier is already taken. Choose another name or slug.", "ja-JP": "スキル識別子が既に使用されています。別の名前を指定してください", "ko-KR": "해당 스킬 식별자가 이미 사용 중입니다. 다른 이름을 지정하세요" },
  INSUFFICIENT_STORAGE: { "zh-CN": "云端存储空间已满，请清理后重试", "en-US": "Cloud storage is full. Free up space and try again.", "ja-JP": "クラウドの保存領域が不足しています。空き領域を確保してから再試行してください", "ko-KR": "클라우드 저장 공간이 부족합니다. 공간을 확보한 후 다시 시도하세요" },
  BLOB_NOT_FOUND: { "zh-CN": "云端已读不到该技能的文件：你可能已没有该空间的权限，或文件已被删除", "en-US": "The skill's files can no longer be read from the cloud: you may no longer have access to this workspace, or they were deleted", "ja-JP": "クラウドからこのスキルのファイルを読み取れません。このワークスペースへのアクセス権がないか、ファイルが削除されています", "ko-KR": "클라우드에서 이 스킬의 파일을 읽을 수 없습니다. 이 워크스페이스에 대한 권한이 없거나 파일이 삭제되었습니다" },
  INTERNAL_ERROR: { "zh-CN": "服务器暂时无法处理请求，请稍后重试", "en-US": "The server could not process the request. Try again later.", "ja-JP": "サーバーがリクエストを処理できませんでした。しばらくしてから再試行してください", "ko-KR": "서버가 요청을 처리할 수 없습니다. 잠시 후 다시 시도하세요" },
};

// Codes of the service's contract whose message the service writes itself:
// a Chinese reader gets the service's message, other readers these texts.
type OtherLocales = Record<Exclude<Locale, "zh-CN">, string>;
const SIGN_IN_EXPIRED: OtherLocales = { "en-US": "Your sign-in has expired. Please sign in again.", "ja-JP": "ログインの有効期限が切れました。もう一度ログインしてください。", "ko-KR": "로그인이 만료되었습니다. 다시 로그인하세요." };
const NOT_PERMITTED: OtherLocales = { "en-US": "You do not have permission to do this.", "ja-JP": "この操作を行う権限がありません。", "ko-KR": "이 작업을 수행할 권한이 없습니다." };
const CONTRACT_MESSAGES: Record<string, OtherLocales> = {
  UNAUTHORIZED: SIGN_IN_EXPIRED,
  TOKEN_EXPIRED: SIGN_IN_EXPIRED,
  INVALID_REFRESH_TOKEN: SIGN_IN_EXPIRED,
  ACCESS_DENIED: NOT_PERMITTED,
  FORBIDDEN: NOT_PERMITTED,
  INVALID_CODE: { "en-US": "The verification code is wrong or has expired.", "ja-JP": "認証コードが正しくないか、有効期限が切れています。", "ko-KR": "인증 코드가 올바르지 않거나 만료되었습니다." },
  INVALID_DEVICE_CODE: { "en-US": "GitHub sign-in did not complete. Please try again later.", "ja-JP": "GitHub ログインが完了しませんでした。しばらくしてから再試行してください。", "ko-KR": "GitHub 로그인이 완료되지 않았습니다. 잠시 후 다시 시도하세요." },
  DEVICE_CODE_EXPIRED: { "en-US": "The GitHub authorization expired. Please sign in again.", "ja-JP": "GitHub の認証の有効期限が切れました。もう一度ログインしてください。", "ko-KR": "GitHub 인증이 만료되었습니다. 다시 로그인하세요." },
  INVALID_INVITE_CODE: { "en-US": "The invitation code is invalid or has expired.", "ja-JP": "招待コードが無効か、有効期限が切れています。", "ko-KR": "초대 코드가 유효하지 않거나 만료되었습니다." },
  INVITATION_NOT_FOUND: { "en-US": "The invitation no longer exists.", "ja-JP": "この招待はもう存在しません。", "ko-KR": "초대가 더 이상 존재하지 않습니다." },
  TEAM_QUOTA_EXCEEDED: { "en-US": "You have reached the number of teams you can create.", "ja-JP": "作成できるチーム数の上限に達しました。", "ko-KR": "만들 수 있는 팀 수의 상한에 도달했습니다." },
  OWNER_MUST_TRANSFER: { "en-US": "Transfer the ownership of the space before leaving it.", "ja-JP": "退出する前にスペースの所有権を譲渡してください。", "ko-KR": "나가기 전에 스페이스 소유권을 이전하세요." },
  SKILL_NOT_FOUND: { "en-US": "The skill no longer exists.", "ja-JP": "このスキルはもう存在しません。", "ko-KR": "스킬이 더 이상 존재하지 않습니다." },
  VERSION_NOT_FOUND: { "en-US": "That version of the skill no longer exists.", "ja-JP": "このバージョンのスキルはもう存在しません。", "ko-KR": "해당 버전의 스킬이 더 이상 존재하지 않습니다." },
  MEMBER_NOT_FOUND: { "en-US": "That member is no longer in the space.", "ja-JP": "このメンバーはもうスペースにいません。", "ko-KR": "해당 멤버는 더 이상 스페이스에 없습니다." },
  DEVICE_NOT_FOUND: { "en-US": "This device is not registered with the account.", "ja-JP": "このデバイスはアカウントに登録されていません。", "ko-KR": "이 기기는 계정에 등록되어 있지 않습니다." },
  RATE_LIMITED: { "en-US": "Too many requests. Please try again later.", "ja-JP": "リクエストが多すぎます。しばらくしてから再試行してください。", "ko-KR": "요청이 너무 많습니다. 잠시 후 다시 시도하세요." },
  VALIDATION_ERROR: { "en-US": "The cloud service did not accept the request. Check what you entered and try again.", "ja-JP": "クラウドサービスがリクエストを受け付けませんでした。入力内容を確認して再試行してください。", "ko-KR": "클라우드 서비스가 요청을 받아들이지 않았습니다. 입력 내용을 확인한 후 다시 시도하세요." },
};

const TOO_MANY_FILES_DETAILED: PerLocale = { "zh-CN": "该技能包含 {count} 个文件，超过 {limit} 个上限，请精简技能内容后重试", "en-US": "This skill contains {count} files, exceeding the {limit} limit. Please trim the skill contents and try again.", "ja-JP": "このスキルには {count} 個のファイルが含まれており、上限 {limit} 個を超えています。スキルの内容を整理してから再試行してください。", "ko-KR": "이 스킬에는 파일이 {count}개 포함되어 있어 상한 {limit}개를 초과합니다. 스킬 내용을 정리한 후 다시 시도하세요." };
const TOO_MANY_FILES_GENERIC: PerLocale = { "zh-CN": "技能文件数超过上限，请精简技能内容后重试", "en-US": "This skill contains too many files. Please trim the skill contents and try again.", "ja-JP": "このスキルには上限を超えるファイルが含まれています。スキルの内容を整理してから再試行してください。", "ko-KR": "이 스킬에는 상한을 초과하는 파일이 포함되어 있습니다. 스킬 내용을 정리한 후 다시 시도하세요." };
const TOO_LARGE_DETAILED: PerLocale = { "zh-CN": "该技能内容大小为 {total}，超过 {limit} 上限，请精简技能内容后重试", "en-US": "This skill is {total}, exceeding the {limit} limit. Please trim the skill contents and try again.", "ja-JP": "このスキルの内容は {total} で、上限 {limit} を超えています。スキルの内容を整理してから再試行してください。", "ko-KR": "이 스킬의 내용 크기가 {total}으로 상한 {limit}을 초과합니다. 스킬 내용을 정리한 후 다시 시도하세요." };
const TOO_LARGE_GENERIC: PerLocale = { "zh-CN": "技能内容体积超过上限，请精简技能内容后重试", "en-US": "This skill is too large. Please trim the skill contents and try again.", "ja-JP": "このスキルの内容が上限を超えています。スキルの内容を整理してから再試行してください。", "ko-KR": "이 스킬의 내용 크기가 상한을 초과합니다. 스킬 내용을 정리한 후 다시 시도하세요." };
const DISALLOWED_EXTENSIONS: PerLocale = { "zh-CN": "技能包含无法合规审核的压缩或二进制文件，请解压/移除后重试", "en-US": "This skill contains compressed or binary files that cannot be reviewed. Please extract or remove them and try again", "ja-JP": "スキルにコンプライアンス審査できない圧縮ファイルまたはバイナリファイルが含まれています。展開または削除してから再試行してください", "ko-KR": "스킬에 규정 심사가 불가능한 압축 또는 바이너리 파일이 포함되어 있습니다. 압축을 해제하거나 제거한 후 다시 시도하세요" };
const FILE_TOO_LARGE_DETAILED: PerLocale = { "zh-CN": "技能中有文件超过 {limit} 上限，上传后无法安装，请精简技能内容后重试", "en-US": "This skill has a file over the {limit} limit, which could not be installed once uploaded. Please trim the skill contents and try again.", "ja-JP": "スキルに上限 {limit} を超えるファイルが含まれており、アップロードしてもインストールできません。スキルの内容を整理してから再試行してください。", "ko-KR": "스킬에 상한 {limit}을 초과하는 파일이 있어 업로드해도 설치할 수 없습니다. 스킬 내용을 정리한 후 다시 시도하세요." };
const FILE_TOO_LARGE_GENERIC: PerLocale = { "zh-CN": "技能中有文件超过大小上限，上传后无法安装，请精简技能内容后重试", "en-US": "This skill has a file over the size limit, which could not be installed once uploaded. Please trim the skill contents and try again.", "ja-JP": "スキルにサイズ上限を超えるファイルが含まれており、アップロードしてもインストールできません。スキルの内容を整理してから再試行してください。", "ko-KR": "스킬에 크기 상한을 초과하는 파일이 있어 업로드해도 설치할 수 없습니다. 스킬 내용을 정리한 후 다시 시도하세요." };
const METADATA_WORD: PerLocale = { "zh-CN": "技能元数据", "en-US": "skill metadata", "ja-JP": "スキルメタデータ", "ko-KR": "스킬 메타데이터" };

const LABEL_TEXTS: Record<string, PerLocale> = {
  pt_to_sites: { "zh-CN": "疑似站外引流", "en-US": "suspected external traffic diversion", "ja-JP": "外部サイトへの誘導の疑い", "ko-KR": "외부 사이트 유도 의심" },
  pt_by_recruitment: { "zh-CN": "疑似网赚兼职广告", "en-US": "suspected money-making/part-time ad", "ja-JP": "副業・稼げる系広告の疑い", "ko-KR": "부업·수익 광고 의심" },
  pt_to_contact: { "zh-CN": "疑似引流广告号", "en-US": "suspected lead-generation account", "ja-JP": "集客アカウントの疑い", "ko-KR": "유입 광고 계정 의심" },
  ad_compliance: { "zh-CN": "疑似广告法违规", "en-US": "suspected advertising-law violation", "ja-JP": "景品表示法・広告法違反の疑い", "ko-KR": "광고법 위반 의심" },
  pornographic_adult: { "zh-CN": "疑似色情内容", "en-US": "suspected pornographic content", "ja-JP": "ポルノコンテンツの疑い", "ko-KR": "음란 콘텐츠 의심" },
  sexual_terms: { "zh-CN": "疑似性健康内容", "en-US": "suspected sexual-health content", "ja-JP": "性的健康コンテンツの疑い", "ko-KR": "성 건강 콘텐츠 의심" },
  sexual_suggestive: { "zh-CN": "疑似低俗内容", "en-US": "suspected vulgar content", "ja-JP": "低俗コンテンツの疑い", "ko-KR": "저속 콘텐츠 의심" },
  customized: { "zh-CN": "命中自定义黑名单", "en-US": "matched custom blacklist", "ja-JP": "カスタムブラックリストに一致", "ko-KR": "사용자 정의 블랙리스트 일치" },
  political: { "zh-CN": "疑似涉政内容", "en-US": "suspected political content", "ja-JP": "政治関連コンテンツの疑い", "ko-KR": "정치 관련 콘텐츠 의심" },
  violent: { "zh-CN": "疑似暴力极端内容", "en-US": "suspected violent/extremist content", "ja-JP": "暴力・過激主義コンテンツの疑い", "ko-KR": "폭력·극단주의 콘텐츠 의심" },
  contraband: { "zh-CN": "疑似违禁品", "en-US": "suspected contraband", "ja-JP": "違禁品コンテンツの疑い", "ko-KR": "금지품 콘텐츠 의심" },
  inappropriate: { "zh-CN": "疑似不良内容", "en-US": "suspected inappropriate content", "ja-JP": "不適切コンテンツの疑い", "ko-KR": "부적절 콘텐츠 의심" },
  religion: { "zh-CN": "疑似宗教内容", "en-US": "suspected religious content", "ja-JP": "宗教関連コンテンツの疑い", "ko-KR": "종교 관련 콘텐츠 의심" },
};

const LABEL_PREFIXES = ["political_", "violent_", "contraband_", "inappropriate_", "religion_"];

export interface ServerErrorDetails {
  labels?: unknown;
  files?: unknown;
  // How many files there are when `files` names only the first.
  fileCount?: unknown;
  riskLevel?: unknown;
  count?: unknown;
  limit?: unknown;
  total?: unknown;
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

function labelText(locale: Locale, label: string): string {
  const own = LABEL_TEXTS[label];
  if (own) return own[locale];
  const prefix = LABEL_PREFIXES.find((p) => label.startsWith(p));
  if (prefix) return LABEL_TEXTS[prefix.slice(0, -1)][locale];
  return label;
}

function filesPart(locale: Locale, files: string[], count: number): string {
  if (files.length === 0) return "";
  const first = files[0] === "metadata" ? METADATA_WORD[locale] : files[0];
  if (count <= 1) return first;
  const n = count;
  const m = n - 1;
  switch (locale) {
    case "zh-CN":
      return `${first} 等 ${n} 个文件`;
    case "ja-JP":
      return `${first} 他 ${m} 件`;
    case "ko-KR":
      return `${first} 외 ${m}개 파일`;
    case "en-US":
      return `${first} and ${m} more file${m > 1 ? "s" : ""}`;
  }
}

function detailSuffix(locale: Locale, labels: string[], files: string[], fileCount = files.length): string {
  const wide = locale === "zh-CN" || locale === "ja-JP";
  const labelTexts = [...new Set([...new Set(labels)].map((label) => labelText(locale, label)))];
  const parts = [labelTexts.join(wide ? "、" : ", "), filesPart(locale, files, fileCount)].filter((p) => p !== "");
  if (parts.length === 0) return "";
  const joined = parts.join(" / ");
  return wide ? `（${joined}）` : ` (${joined})`;
}

// The moderation labels of a review's refusal, in the words the refusal
// texts use ("" without labels), to follow a rejected-review message.
export function moderationLabelsSuffix(locale: Locale, labels: readonly string[]): string {
  return detailSuffix(locale, [...labels], []);
}

// A failure the tables hold no text for. The service writes its own messages
// in Chinese: a Chinese reader gets that message (the fallback), any other
// reader the locale's general text rather than words in a language they may
// not read.
function untabledMessage(locale: Locale, fallback: string): string {
  return locale === "zh-CN" ? fallback : translate(locale, "errors.serverFailed");
}

// The message for a cloud error code; for a code of the contract whose
// message the service writes, that message in Chinese and ours otherwise; for
// any other code, the fallback in Chinese and the locale's general text
// otherwise.
export function serverErrorMessage(
  locale: Locale,
  code: string | null | undefined,
  fallback: string,
  details: ServerErrorDetails = {},
): string {
  if (!code) return untabledMessage(locale, fallback);
  if (code === "MANIFEST_TOO_MANY_FILES") {
    if (finite(details.limit) && finite(details.count)) {
      return fillPlaceholders(TOO_MANY_FILES_DETAILED[locale], { count: details.count, limit: details.limit });
    }
    return TOO_MANY_FILES_GENERIC[locale];
  }
  if (code === "MANIFEST_TOO_LARGE") {
    if (finite(details.limit) && finite(details.total)) {
      return fillPlaceholders(TOO_LARGE_DETAILED[locale], {
        total: formatByteSize(details.total),
        limit: formatByteSize(details.limit),
      });
    }
    return TOO_LARGE_GENERIC[locale];
  }
  if (code === "MANIFEST_FILE_TOO_LARGE") {
    const files = texts(details.files);
    const text = finite(details.limit)
      ? fillPlaceholders(FILE_TOO_LARGE_DETAILED[locale], { limit: formatByteSize(details.limit) })
      : FILE_TOO_LARGE_GENERIC[locale];
    const count = finite(details.fileCount) ? Math.max(details.fileCount, files.length) : files.length;
    return text + (files.length ? detailSuffix(locale, [], files, count) : "");
  }
  if (code === "MANIFEST_DISALLOWED_EXTENSIONS") {
    const files = texts(details.files);
    return DISALLOWED_EXTENSIONS[locale] + (files.length ? detailSuffix(locale, [], files) : "");
  }
  const own = Object.prototype.hasOwnProperty.call(CODE_MESSAGES, code) ? CODE_MESSAGES[code] : undefined;
  if (!own) {
    const known = Object.prototype.hasOwnProperty.call(CONTRACT_MESSAGES, code) ? CONTRACT_MESSAGES[code] : undefined;
    if (known && locale !== "zh-CN") return known[locale];
    return untabledMessage(locale, fallback);
  }
  if (code === "MODERATION_REJECTED") {
    return own[locale] + detailSuffix(locale, texts(details.labels), texts(details.files));
  }
  return own[locale];
}
