// The windows of one flow exporter, one template with its fields, and a
// template's NBAR application mappings.
#pragma once

#include <orvaneui/detail_window.h>

#include <orvanenet/session.h>

#include <memory>
#include <vector>

class QLabel;

namespace orvaneui {

class MultiListbox;

// The datasets the exporter, template and NBAR windows search.
struct ExporterData {
    orvanenet::Reply exporters;  // of the exporter's family
    orvanenet::Reply cache4;
    orvanenet::Reply cache6;
    orvanenet::Reply templates;
    orvanenet::Reply nbar;
};

class ExporterInfo : public DetailWindow {
    Q_OBJECT
  public:
    // nullptr when no exporter record has exactly this address. The title text is
    // not shown.
    static std::unique_ptr<ExporterInfo> Create(const QString& title, const QString& address,
                                                const ExporterData& data);
    ExporterInfo(const QString& address, const ExporterData& data,
                 const orvanenet::Record& exporter);

    MultiListbox* Templates() const { return templates_; }

  private:
    void OpenTemplate();

    QString address_;
    ExporterData data_;
    MultiListbox* templates_ = nullptr;
};

class TemplateInfo : public DetailWindow {
    Q_OBJECT
  public:
    // The title text is not shown.
    TemplateInfo(const QString& title, const QString& exporter, const QString& template_id,
                 const QString& last_update, const orvanenet::Reply& templates,
                 const orvanenet::Reply& nbar);

    QLabel* Heading() const { return heading_; }
    MultiListbox* Fields() const { return fields_; }

  private:
    QString exporter_;
    QString template_id_;
    orvanenet::Reply templates_;
    orvanenet::Reply nbar_;
    QLabel* heading_ = nullptr;
    MultiListbox* fields_ = nullptr;
};

class NBARInfo : public DetailWindow {
    Q_OBJECT
  public:
    NBARInfo(const QString& title, const QString& exporter, const QString& template_id,
             const orvanenet::Reply& templates, const orvanenet::Reply& nbar);

    MultiListbox* Mappings() const { return mappings_; }

  private:
    MultiListbox* mappings_ = nullptr;
};

// The records of `list` for one exporter and template id: those whose address
// field equals the exporter text, or, when none does, those whose address lies
// within it (an exporter text may carry more than the address). Exact matches
// come first so that 10.0.0.1 is never taken for 10.0.0.10.
std::vector<orvanenet::Record> ExporterTemplateRecords(const orvanenet::RecordList& list,
                                                       std::string_view address_field,
                                                       const QString& exporter,
                                                       std::string_view id_field,
                                                       const QString& template_id);
// Whether a whole-number field holds the template id (given as text).
bool TemplateIdMatches(const orvanenet::Record& record, std::string_view field,
                       const QString& template_id);

// Pick the exporter dataset by the address's family; nothing for a non-address
// or an exporter not in it.
void ShowExporterInfo(const QString& address, const orvanenet::Reply& exporters4,
                      const orvanenet::Reply& exporters6, const orvanenet::Reply& cache4,
                      const orvanenet::Reply& cache6, const orvanenet::Reply& templates,
                      const orvanenet::Reply& nbar);
// Nothing unless the exporter is an IPv4 or IPv6 address.
void ShowTemplateInfo(const QString& exporter, const QString& template_id,
                      const orvanenet::Reply& templates, const orvanenet::Reply& nbar,
                      const QString& last_update);
void ShowNBARInfo(const QString& exporter, const QString& template_id,
                  const orvanenet::Reply& templates, const orvanenet::Reply& nbar);

}  // namespace orvaneui
