// The factory that offers a preferences page to the player.
#pragma once
#include "preferences_page.h"
#include "service_factory.h"

preferences_page* service_interface_probe(preferences_page*);

template <class T>
class preferences_page_factory_t : public service_factory_single_t<T> {};
