-- Calls mixing value, string and reference parameters: an order line's price
-- computed by a function taking the quantity by value, the article code as a
-- string value and the running total and line count (a table, Lua's way of
-- passing by reference), 200000 times over three articles.
local function price(qty, article, acc)
  local unit
  if article == "bolt" then
    unit = 3
  elseif article == "nut" then
    unit = 2
  else
    unit = 7
  end
  acc.lines = acc.lines + 1
  acc.total = (acc.total + qty * unit) % 1000003
  return qty * unit
end
function run()
  local articles = {"bolt", "nut", "washer"}
  local acc = {total = 0, lines = 0}
  local s = 0
  for i = 1, 200000 do
    s = (s + price(i % 50, articles[i % 3 + 1], acc)) % 1000003
  end
  return s + acc.total + acc.lines
end
if not BENCH then print(run()) end
