/*
 * Writes a completion from the request body into table history and reads the whole table back as
 * JSON. Both handlers use the shared handle from db(), so init() must have run first. Values
 * travel by position, not by name.
 */
#include "app/history.h"

#include "app/init.h"
#include "frame/http/failure.h"
#include "frame/json/render.h"

namespace app {

void completeTask(frame::context& ctx) {
  historyData h;
  if (!frame::bind_json(ctx, h).ok()) {
    frame::render_json(ctx, 400, h);
    return;
  }
  store::prepared_statement insert;
  if (!db().prepare("INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)",
                    insert)
           .ok()) {
    frame::render_json(ctx, 304, h);
    return;
  }
  store::param params[] = {h.UID, h.TID, h.Time, h.PointsGained};
  if (!insert.execute(params).ok()) {
    frame::render_json(ctx, 304, h);
    return;
  }
  frame::render_json(ctx, 200, h);
}

void getHistory(frame::context& ctx) {
  store::result_set rows;
  if (text::status s = db().query("SELECT * FROM history", rows); !s.ok()) {
    frame::raise_failure(s.text());
  }
  historyArray all;
  while (rows.next()) {
    historyData h;
    // SELECT * yields columns in the table's own order, so these pointers must follow it.
    store::field fields[] = {&h.UID, &h.TID, &h.Time, &h.PointsGained};
    if (!rows.read_row(fields).ok()) {
      rows.release();
      // Hands over the bare vector, not the historyArray that the 200 answer renders.
      frame::render_json(ctx, 404, all.History);
      return;
    }
    all.History.push_back(std::move(h));
  }
  // A step that failed is no end of the rows: answering 200 would pass a
  // cut-short history off as the whole one.
  if (!rows.failure().ok()) frame::raise_failure(rows.failure().text());
  frame::render_json(ctx, 200, all);
}

}  // namespace app
