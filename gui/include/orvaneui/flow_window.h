// The window of one flow.
#pragma once

#include <orvaneui/datasets.h>
#include <orvaneui/detail_window.h>

#include <orvanenet/records.h>
#include <orvanenet/session.h>

#include <memory>
#include <optional>

namespace orvaneui {

// The datasets a flow window leads on to: hosts, exporters, templates.
struct FlowLinks {
    orvanenet::Reply cache4;
    orvanenet::Reply cache6;
    orvanenet::Reply exporters4;
    orvanenet::Reply exporters6;
    orvanenet::Reply templates;
    orvanenet::Reply nbar;
};

// The first flow whose "FlowID" text is `id`: every member of every element of a
// flow reply, whatever its name, or the records a flow list kept.
std::optional<orvanenet::Record> FindFlow(const orvanenet::Reply& flows, const QString& id);
std::optional<orvanenet::Record> FindFlow(const KeptRecords& flows, const QString& id);

// The "lastUpdate" of the flow's template, "Unknown" when no template matches.
QString TemplateLastUpdate(const orvanenet::Record& flow, const orvanenet::Reply& templates);

class FlowDetailInfo : public DetailWindow {
    Q_OBJECT
  public:
    // nullptr when no flow has the id. The family is not used: the flow's own
    // "ipVersion" is.
    static std::unique_ptr<FlowDetailInfo> Create(const QString& id, const orvanenet::Reply& flows,
                                                  int family, const FlowLinks& links);
    static std::unique_ptr<FlowDetailInfo> Create(const QString& id, const KeptRecords& flows,
                                                  int family, const FlowLinks& links);
    FlowDetailInfo(const orvanenet::Record& flow, const FlowLinks& links);

  private:
    FlowLinks links_;
};

}  // namespace orvaneui
