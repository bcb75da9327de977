#pragma once
// The three kinds of usage event as values. The session records events directly as their JSON
// texts; these exist for code that wants to pass an event around before recording it.

#include <string>
#include <utility>

class Event
{
public:
    Event(std::string category, std::string name) : m_category(std::move(category)), m_name(std::move(name)) {}
    virtual ~Event() = default;
    const std::string& GetCategory() const { return m_category; }
    const std::string& GetName() const { return m_name; }

private:
    std::string m_category;
    std::string m_name;
};

class NumEvent : public Event
{
public:
    NumEvent(std::string category, std::string name, double value) : Event(std::move(category), std::move(name)), m_value(value) {}
    double GetValue() const { return m_value; }

private:
    double m_value;
};

class TxtEvent : public Event
{
public:
    TxtEvent(std::string category, std::string name, std::string text)
        : Event(std::move(category), std::move(name)), m_text(std::move(text)) {}
    const std::string& GetText() const { return m_text; }

private:
    std::string m_text;
};
