/*
 * Enters each listener into the live application's listener set when it is constructed and takes
 * it out when it is destroyed; a copy enters itself anew.
 */
#include "vigilor/notification_events.h"

#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {

NotificationEvents::NotificationEvents() : app_(CTocsinetApp::Instance()) {
  if (app_ != nullptr) {
    app_->AddListener(this);
  }
}

NotificationEvents::NotificationEvents(const NotificationEvents&) : NotificationEvents() {}

NotificationEvents::~NotificationEvents() {
  if (app_ != nullptr) {
    app_->RemoveListener(this);
  }
}

}  // namespace CorvantiPellora::Tocsinet
