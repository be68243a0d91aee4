/*
 * Reads table activities into a JSON list and inserts new rows into it, through the handle that
 * init() creates. Rows are collected in full before a 200 is rendered, so a failure midway can
 * still change the answer.
 */
#include "app/tasks.h"

#include "app/init.h"
#include "frame/http/failure.h"
#include "frame/json/render.h"

namespace app {

void getTasks(frame::context& ctx) {
  store::result_set rows;
  if (text::status s = db().query("SELECT * FROM activities", rows); !s.ok()) {
    frame::raise_failure(s.text());
  }
  taskArray all;
  while (rows.next()) {
    task t;
    store::field fields[] = {&t.TID, &t.Name, &t.Points};
    if (!rows.read_row(fields).ok()) {
      rows.release();
      frame::render_json(ctx, 404, all.Tasks);
      return;
    }
    all.Tasks.push_back(std::move(t));
  }
  // A step that failed is no end of the rows: answering 200 would pass a
  // cut-short catalogue off as the whole one.
  if (!rows.failure().ok()) frame::raise_failure(rows.failure().text());
  frame::render_json(ctx, 200, all);
}

void addTask(frame::context& ctx) {
  task t;
  if (!frame::bind_json(ctx, t).ok()) {
    frame::render_json(ctx, 400, t);
    return;
  }
  store::prepared_statement insert;
  if (!db().prepare("INSERT INTO activities (name, points) VALUES (?,?)", insert).ok()) {
    frame::render_json(ctx, 304, t);
    return;
  }
  // Only name and points are bound. TID is never filled from the new row, so the echo carries the
  // tid as bound from the body, 0 by default.
  store::param params[] = {t.Name, t.Points};
  if (!insert.execute(params).ok()) {
    frame::render_json(ctx, 304, t);
    return;
  }
  frame::render_json(ctx, 200, t);
}

}  // namespace app
