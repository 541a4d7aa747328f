import { useTranslation } from "../i18n";
import { PageHeader } from "../shell/PageHeader";

// The Device Skills page: what is installed on this device.
export default function DeviceSkillsPage() {
  const { t } = useTranslation();
  return (
    <section className="device-skills-page">
      <PageHeader title={t("deviceSkills.pageTitle")} />
    </section>
  );
}
