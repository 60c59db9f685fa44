// Kafka: six topics created at start, one JSON message per brick for three kinds.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>

#include "settings.h"
#include "store.h"

namespace pumper {

struct KafkaOptions {
    // How long the topic creation may hold up the start.
    std::chrono::milliseconds adminTimeout{10000};
    // How long a brick's message may take to be confirmed by the cluster.
    std::chrono::milliseconds deliveryTimeout{30000};
};

std::unique_ptr<Store> ConnectKafka(const HostSection& section, std::ostream& out,
                                    KafkaOptions options = {});

}  // namespace pumper
