-- Date formatting in a loop: 100000 days from 1 January 2000 on, each as
-- "dd-mm-yyyy" and as "Sat 01 Jan 2000" by os.date; the lengths and the day
-- and month read back from the first text summed.
function run()
  local first = 946684800 -- 1 January 2000, 00:00 UTC
  local s = 0
  for k = 0, 99999 do
    local t = first + k * 86400
    local text = os.date("!%d-%m-%Y", t)
    local long_text = os.date("!%a %d %b %Y", t)
    s = s + #text + #long_text + tonumber(text:sub(1, 2)) + tonumber(text:sub(4, 5))
  end
  return s
end
if not BENCH then print(run()) end
